#include "app/lunecho/driver.h"

#include "app/fixloc/capture.h"
#include "platform/host/files/hostfiles.h"
