// Paths as text: the one place that knows where a path's directory part ends.
#pragma once

#include <string_view>

namespace pc {

// The directory part of a path with its separator ("/opt/ham/" for "/opt/ham/lunecho", "/" for
// "/lunecho"), "" for a bare name.
inline std::string_view DirectoryOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash + 1);
}

}  // namespace pc
