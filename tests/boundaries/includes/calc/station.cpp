#include "calc/station.h"
#include "app/lunecho/driver.h"
