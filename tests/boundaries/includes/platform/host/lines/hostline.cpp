#include "platform/host/lines/hostline.h"
