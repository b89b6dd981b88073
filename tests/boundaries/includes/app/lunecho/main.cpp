// An entry file joins the host to the models, but uses no host header itself.
#include <csignal>

#include "app/lunecho/driver.h"
#include "plan/command.h"
#include "platform/host/lines/hostline.h"
