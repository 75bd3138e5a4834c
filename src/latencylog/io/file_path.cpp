#include "latencylog/io/file_path.h"

#include <sys/stat.h>

namespace latencylog {

std::string_view ParentDirectory(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string replaceFileExt(std::string_view path, std::string_view ext) {
  const std::size_t stop = path.find_last_of("./");
  const bool hasExt = stop != std::string_view::npos && path[stop] == '.';
  std::string replaced(hasExt ? path.substr(0, stop) : path);
  replaced.append(ext);
  return replaced;
}

bool IsSameFileAsAny(const std::string& path, const std::vector<std::string>& others) {
  struct stat target;
  if (::stat(path.c_str(), &target) != 0) return false;
  for (const std::string& other : others) {
    struct stat info;
    if (::stat(other.c_str(), &info) == 0 && info.st_dev == target.st_dev && info.st_ino == target.st_ino) return true;
  }
  return false;
}

}  // namespace latencylog
