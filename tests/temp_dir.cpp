/*
 * Makes a uniquely named scratch directory for a test, fills it on request and deletes the tree on
 * destruction, with helpers to read or probe files by path.
 */
#include "temp_dir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp overwrites the six X's in place, so `pattern` then
  // holds the real path.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/latency-summary-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Without owner write and search permission on the directory, its entries could not be removed.
  // Errors land in `ignored` because a throwing destructor would terminate the program.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(std::string_view name, std::string_view contents) const {
  const std::string path = Join(name);
  std::ofstream(path, std::ios::binary) << contents;
  return path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

bool FileExists(const std::string& path) {
  struct stat info;
  // True for directories too, but false for a dangling symlink, since stat follows links.
  return ::stat(path.c_str(), &info) == 0;
}
