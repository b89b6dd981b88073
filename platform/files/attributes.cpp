/*
 * Answers the DOS attribute query from a single stat: the host mode gives directory or archive,
 * and a missing owner write bit adds read-only.
 */
#include "platform/files/attributes.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/files/textfile.h"

namespace pc {

int GetFileAttributes(const std::string& path, std::uint8_t& attributes) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return IoErrorFromErrno(errno);
  attributes = S_ISDIR(st.st_mode) ? kAttrDirectory : kAttrArchive;
  if ((st.st_mode & S_IWUSR) == 0)
    attributes |= kAttrReadOnly;
  return 0;
}

}  // namespace pc
