#include "plan/command.h"
#include "app/lunecho/driver.h"
