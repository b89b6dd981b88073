// The run-time's text files, the one host header a program sees: it must not pass the host on.
#pragma once
#include <string>

#include "platform/host/files/hostfiles.h"
