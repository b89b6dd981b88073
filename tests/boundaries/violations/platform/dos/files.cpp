// A model that reaches for the host.
#include <fcntl.h>
#include <filesystem>
#include <string>

#include "platform/host/lines/hostline.h"
