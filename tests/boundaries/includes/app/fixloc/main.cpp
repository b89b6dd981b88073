#include "app/fixloc/capture.h"
#include "platform/host/files/hostfiles.h"
