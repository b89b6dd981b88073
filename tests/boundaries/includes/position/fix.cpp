// A domain folder never includes a top floor above it.
#include "app/fixloc/capture.h"
