/*
 * Splits paths as text and tells whether paths lead to the same file. Existing files are compared
 * by device and inode through stat, which follows links; for a path that cannot be examined so,
 * IdentityOf falls back to its resolved spelling.
 */
#include "latencylog/io/file_path.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <system_error>

namespace latencylog {

// The result views `path` or a literal, so `path` must outlive it. "out/a.html" gives "out", and
// "/a" gives "/".
std::string_view ParentDirectory(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string_view FileNameOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string replaceFileExt(std::string_view path, std::string_view ext) {
  // Whichever of "." and "/" comes last decides: "out.d/run" stops at the slash and has no
  // extension, "out.d/run.log" loses ".log".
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

std::optional<std::pair<std::size_t, std::size_t>> FindSameFileTwice(const std::vector<std::string>& paths) {
  std::map<std::pair<dev_t, ino_t>, std::size_t> seen;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    struct stat info;
    if (::stat(paths[i].c_str(), &info) != 0) continue;
    // try_emplace keeps the first index, so for a, b, a the result is {2, 0}: the repeat, then the
    // earlier one.
    const auto [at, first] = seen.try_emplace({info.st_dev, info.st_ino}, i);
    if (!first) return std::pair{i, at->second};
  }
  return std::nullopt;
}

namespace {

std::string Resolved(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
  // On an error the path is only tidied as text, without following links.
  return (error ? absolute.lexically_normal() : resolved).string();
}

}  // namespace

// An identity taken before a file is made differs from one taken after, as the variant then holds
// the other alternative.
FileIdentity IdentityOf(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) return std::pair<uint64_t, uint64_t>{info.st_dev, info.st_ino};
  return Resolved(path);
}

std::optional<FileIdentity> IdentityOfRegularFile(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return std::pair<uint64_t, uint64_t>{info.st_dev, info.st_ino};
}

bool IsInFolder(const std::string& path, const std::string& folder) {
  // Only the parent is resolved, so a link lying in the folder counts wherever it points.
  return Resolved(std::string(ParentDirectory(path))) == Resolved(folder);
}

}  // namespace latencylog
