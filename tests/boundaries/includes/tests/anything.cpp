// Tests are host programs.
#include <unistd.h>

#include "platform/host/lines/hostline.h"
