// A program module that talks to a host line and a thread.
#include <thread>

#include "platform/host/files/textfile.h"
#include "platform/host/lines/hostline.h"
