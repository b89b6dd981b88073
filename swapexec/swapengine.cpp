#include "swapexec/swapengine.h"

namespace lunecho {

void InstallReleaseOnExit() {}

void RunWithSwapOut(const std::string& /*path*/, const std::string& /*commandLine*/,
                    bool& success) {
  success = false;
}

}  // namespace lunecho
