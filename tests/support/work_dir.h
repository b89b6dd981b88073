// A temporary directory that is the working directory while it lives: made below parent, entered,
// and on the way out left for the directory the test started in before it is removed.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "tests/support/temp_dir.h"

namespace testsupport {

class WorkDir {
 public:
  // Programs are best run from the build tree: /tmp may not allow it.
  WorkDir(const std::filesystem::path& parent, const std::string& prefix) : dir_(parent, prefix) {
    std::error_code error;
    previous_ = std::filesystem::current_path(error);
    if (!dir_.path().empty() && !error)
      std::filesystem::current_path(dir_.path(), error);
    entered_ = !dir_.path().empty() && !error;
  }
  ~WorkDir() {
    std::error_code ignored;
    if (entered_)
      std::filesystem::current_path(previous_, ignored);  // before the directory goes
  }
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;

  // Empty when the directory could not be made or entered.
  const std::filesystem::path& path() const {
    static const std::filesystem::path none;
    return entered_ ? dir_.path() : none;
  }

 private:
  TempDir dir_;
  std::filesystem::path previous_;
  bool entered_ = false;
};

}  // namespace testsupport
