/*
 * Path helpers that work on the text alone, without touching the file system.
 */
#include "latencylog/file_path.h"

namespace latencylog {

std::string_view ParentDirectory(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string replaceFileExt(std::string_view path, std::string_view ext) {
  // Whichever of dot and slash comes last decides: in "out.d/log" it is the slash, so the
  // directory's dot is not taken for an extension.
  const std::size_t stop = path.find_last_of("./");
  const bool hasExt = stop != std::string_view::npos && path[stop] == '.';
  std::string replaced(hasExt ? path.substr(0, stop) : path);
  replaced.append(ext);
  return replaced;
}

}  // namespace latencylog
