// A model that reaches for the host in every way a comparison of the include's text misses.
#include <fcntl.h>
#include <filesystem>
#include <string>

#include "platform/../platform/host/lines/hostline.h"
#include "platform/dos/files.h"
#define HOST_FILES "platform/host/files/hostfiles.h"
#include HOST_FILES
#include "platform/dos/link.h"
#include "platform/dos/names.inc"
