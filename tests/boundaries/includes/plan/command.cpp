#include "plan/command.h"
