// A host tool over a program's data: it may use the program, the host side and the host.
#pragma once
#include <fcntl.h>

#include "calc/station.h"
#include "platform/host/files/hostfiles.h"
