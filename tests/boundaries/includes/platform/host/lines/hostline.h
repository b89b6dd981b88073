// The host side may use the host, but not the programs.
#pragma once
#include <termios.h>

#include "ui/fields.h"
