// A program module that talks to a host line and a thread, and reaches past the text files.
#include <thread>

#include "plan/command.h"
#include "platform/dos/files.h"
#include "platform/host/files/hostfiles.h"
#include "platform/host/files/textfile.h"
#include "platform/host/lines/hostline.h"
#include "ui/fields.h"
