#include "latencylog/io/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>

#include "latencylog/io/file_path.h"

namespace latencylog {

namespace {

bool IsDirectory(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

constexpr mode_t kNewFileMode = 0644;

// Where the output at `path` goes, and with which permissions: over the
// regular file that `path` names (through any links), with its permissions;
// through a dangling link to the file it names; else at `path`, mode 0644.
// Empty for anything else there (a device, a pipe, a directory), which is
// written in place, or refused, as it would be anyway.
struct Destination {
  std::string path;
  mode_t mode = kNewFileMode;
  bool exists = false;
};

std::optional<Destination> DestinationOf(const std::string& path) {
  char resolved[PATH_MAX];
  struct stat info;
  if (::realpath(path.c_str(), resolved) != nullptr && ::stat(resolved, &info) == 0) {
    if (!S_ISREG(info.st_mode)) return std::nullopt;
    return Destination{resolved, static_cast<mode_t>(info.st_mode & 0777), true};
  }
  char target[PATH_MAX];
  const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
  if (length <= 0) return Destination{path};
  const std::string_view linked(target, static_cast<std::size_t>(length));
  if (linked.front() == '/') return Destination{std::string(linked)};
  return Destination{std::string(ParentDirectory(path)) + "/" + std::string(linked)};
}

// Letting go of the old output costs time in proportion to its size (a
// quarter of a second at 700 MB: its cached pages, its blocks), paid here by
// the cheapest calls the kernel offers, so that nothing of the run outlives it.

// The old output stays whole on disk until the new one replaces it, but its
// pages need not stay in memory meanwhile: holding both files' pages made the
// system reclaim memory while the new one was written, a second of system
// time at 700 MB.
void ReleaseCachedPages(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// ".NAME." and six characters that no other file in the directory has.
std::string TemporaryNameFor(const std::string& finalPath, unsigned attempt) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  uint64_t seed = static_cast<uint64_t>(::getpid()) * uint64_t{0x9E3779B97F4A7C15};
  seed ^= static_cast<uint64_t>(now) ^ attempt;
  std::string suffix(6, 'x');
  for (char& c : suffix) {
    seed = seed * uint64_t{6364136223846793005} + uint64_t{1442695040888963407};
    c = kLetters[(seed >> 33) % (sizeof kLetters - 1)];
  }
  const std::size_t name = finalPath.rfind('/') + 1;  // 0 without a directory
  return finalPath.substr(0, name) + "." + finalPath.substr(name) + "." + suffix;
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
  RemoveTemporary();
}

OutputStream::OutputStream(int fd, const OutputFileWording& wording, std::string name)
    : TextBuffer(kBufferBytes), wording_(wording), path_(std::move(name)), fd_(fd) {}

Error OutputStream::Fail(std::string_view action, int errnum) const {
  return path_.empty() ? Error::FromErrno(errnum, action) : Error::FromErrno(errnum).In(action, path_);
}

void OutputStream::MakeRoom(std::size_t bytes) {
  if (size() > 0) {
    Error error = WriteOut(wording_.write);
    if (error && !failure_) failure_ = std::move(error);
  }
  if (RoomLeft() < bytes) TextBuffer::MakeRoom(bytes);
}

Error OutputStream::Flush() {
  if (failure_) return failure_;
  return WriteOut(wording_.flush);
}

// Writes out what the buffer holds, unless a write failed before, and empties it.
Error OutputStream::WriteOut(std::string_view failureContext) {
  std::string_view bytes = view();
  clear();
  if (failure_) return Error();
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

Error OutputFile::Open(std::string_view path) {
  path_ = path;
  // No file has an empty name: left to the file system, a temporary file would be written whole and then fail.
  if (path_.empty()) return Error::FromErrno(ENOENT).In(wording_.open, path_);
  if (Error error = MakeDirectories(ParentDirectory(path))) return error.In(wording_.createDir, path_);
  const std::optional<Destination> destination = DestinationOf(path_);
  if (!destination) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kNewFileMode);
    return fd_ < 0 ? Fail(wording_.open, errno) : Error();
  }
  // A file this process may not write stays as it is, as it would if it were written in place.
  const bool exists = destination->exists;
  if (exists && ::access(destination->path.c_str(), W_OK) != 0) return Fail(wording_.open, errno);
  if (exists) ReleaseCachedPages(destination->path);
  const int errnum = OpenTemporary(destination->path, destination->mode);
  if (errnum == 0) return Error();
  // A writable file in a directory where no file can be added is still
  // written, in place, as it always was.
  if (errnum == EACCES && exists) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd_ >= 0) return Error();
  }
  return Fail(wording_.open, errnum);
}

int OutputFile::OpenTemporary(const std::string& finalPath, unsigned mode) {
  // A signal between creating the file and remembering it would leave it behind.
  sigset_t ending, before;
  sigemptyset(&ending);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, signal);
  ::sigprocmask(SIG_BLOCK, &ending, &before);
  const int errnum = CreateTemporary(finalPath, mode);
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  return errnum;
}

int OutputFile::CreateTemporary(const std::string& finalPath, unsigned mode) {
  for (unsigned attempt = 0;; ++attempt) {
    std::string temporary = TemporaryNameFor(finalPath, attempt);
    fd_ = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd_ >= 0) {
      finalPath_ = finalPath;
      temporary_ = std::move(temporary);
      if (temporaries_) temporaries_->Remember(temporary_);
      return 0;
    }
    if (errno != EEXIST || attempt == 100) return errno;
  }
}

void OutputFile::RemoveTemporary() {
  if (temporary_.empty()) return;
  ::unlink(temporary_.c_str());
  if (temporaries_) temporaries_->Forget(temporary_);
  temporary_.clear();
}

Error OutputFile::Close() {
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return Fail(wording_.close, errno);
  if (temporary_.empty()) return Error();
  if (Error error = PutInPlace()) return error;
  if (temporaries_) temporaries_->Forget(temporary_);
  temporary_.clear();
  return Error();
}

// Exchanging the new file with the old one, both whole, then removing the old
// one under the temporary name, spares a run into the outputs of the run
// before what a rename over them costs: ext4 then flushes the new file at
// once, a second at 700 MB. Where the file system cannot exchange, or there
// is no old file, a rename.
Error OutputFile::PutInPlace() {
  if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, finalPath_.c_str(), RENAME_EXCHANGE) == 0) {
    ::unlink(temporary_.c_str());
    return Error();
  }
  if (::rename(temporary_.c_str(), finalPath_.c_str()) != 0) return Fail(wording_.close, errno);
  return Error();
}

}  // namespace latencylog
