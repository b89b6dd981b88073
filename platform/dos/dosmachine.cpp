#include "platform/dos/dosmachine.h"

namespace pc {

void StartDosMachine() {}

}  // namespace pc
