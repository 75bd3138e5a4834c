#include "latencylog/io/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "latencylog/io/file_path.h"

namespace latencylog {

namespace {

bool IsDirectory(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

constexpr mode_t kNewFileMode = 0644;

// Removes the regular file that `path` names (through any links), so that the
// output is written as a new file: truncating the old one instead makes ext4
// wait for its blocks' writeback and flush the new ones at close, seconds on
// large outputs. Returns the mode to create the new file with, the old one's
// permissions where there was one. Anything else there (a device, a pipe), a
// file this process may not write, or one that cannot be removed, is left to
// be opened and truncated, or refused, as it would be anyway.
mode_t RemoveOldFile(const std::string& path) {
  char resolved[PATH_MAX];
  struct stat info;
  if (::realpath(path.c_str(), resolved) == nullptr || ::stat(resolved, &info) != 0 || !S_ISREG(info.st_mode) ||
      ::access(resolved, W_OK) != 0) {
    return kNewFileMode;
  }
  const mode_t mode = info.st_mode & 0777;
  ::unlink(resolved);
  return mode;
}

}  // namespace

Error MakeDirectories(std::string_view directory) {
  const std::string target(directory);
  if (IsDirectory(target)) return Error();
  // Each prefix that ends before a "/", then the whole path.
  for (std::size_t end = target.find('/', 1);; end = target.find('/', end + 1)) {
    const std::string prefix = target.substr(0, end);
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return Error::FromErrno(errno, "mkdir " + prefix);
    if (end == std::string::npos) break;
  }
  if (!IsDirectory(target)) return Error::FromErrno(ENOTDIR, "mkdir " + target);
  return Error();
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

Error OutputFile::Fail(std::string_view action, int errnum) const { return Error::FromErrno(errnum).In(action, path_); }

Error OutputFile::Open(std::string_view path) {
  path_ = path;
  if (Error error = MakeDirectories(ParentDirectory(path))) {
    return error.In(wording_.createDir, path_);
  }
  const mode_t mode = RemoveOldFile(path_);
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd_ < 0) return Fail(wording_.open, errno);
  return Error();
}

Error OutputFile::Write(std::string_view bytes) {
  if (buffer_.size() + bytes.size() > kBufferBytes) {
    if (Error error = DrainBuffer(wording_.write)) return error;
    if (bytes.size() >= kBufferBytes) return WriteAll(bytes, wording_.write);
  }
  buffer_.Append(bytes);
  return Error();
}

Error OutputFile::Flush() { return DrainBuffer(wording_.flush); }

Error OutputFile::Close() {
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return Fail(wording_.close, errno);
  return Error();
}

Error OutputFile::DrainBuffer(std::string_view failureContext) {
  Error error = WriteAll(buffer_.view(), failureContext);
  buffer_.clear();
  return error;
}

Error OutputFile::WriteAll(std::string_view bytes, std::string_view failureContext) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(failureContext, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return Error();
}

}  // namespace latencylog
