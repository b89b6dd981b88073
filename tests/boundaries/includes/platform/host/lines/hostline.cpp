#include "platform/host/lines/hostline.h"
#include "app/fixloc/capture.h"
