#include "latencylog/read/line_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "latencylog/text/number_format.h"

namespace latencylog {

namespace {

std::string_view WithoutTrailingCR(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

constexpr std::string_view kUTF8ByteOrderMark = "\xEF\xBB\xBF";
constexpr std::size_t kFirstReadBytes = 64 << 10;

}  // namespace

Error LineTooLong(std::string_view kind, std::string_view path, std::size_t lineNumber, std::size_t maxLineBytes) {
  return Error("line " + DecimalText(lineNumber) + " is too long (more than " + DecimalText(maxLineBytes) + " bytes)")
      .In("scan " + std::string(kind), path);
}

bool ChunkLines::Next(std::string_view* line) {
  while (!rest_.empty()) {
    const std::size_t newline = std::min(rest_.find('\n'), rest_.size());
    if (newline > maxLineBytes_) return false;
    ++lineNumber_;
    *line = WithoutTrailingCR(rest_.substr(0, newline));
    rest_.remove_prefix(std::min(newline + 1, rest_.size()));
    if (!line->empty()) return true;
  }
  *line = {};
  return true;
}

LineReader::LineReader(std::size_t maxLineBytes, Progress* progress)
    : maxLineBytes_(maxLineBytes),
      bufferBytes_(kReadChunkBytes + maxLineBytes + 1),
      buffer_(new char[bufferBytes_ + kPaddingBytes]),
      progress_(progress) {}

LineReader::~LineReader() { Close(); }

void LineReader::Close() {
  stream_.reset();
  if (fd_ >= 0) ::close(fd_);  // nothing was written, so a failed close loses nothing
  fd_ = -1;
}

Error LineReader::Open(std::string_view path, std::string_view kind, Reading reading) {
  Close();
  path_ = path;
  fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return Error::FromErrno(errno).In("open " + std::string(kind), path_);
  ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  return Start(kind, reading);
}

Error LineReader::OpenStandardInput(std::string_view kind, Reading reading) {
  Close();
  path_ = kStandardInput;
  // A copy of the descriptor, so that closing the reader leaves standard input as it was.
  fd_ = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  if (fd_ < 0) return Error::FromErrno(errno).In("open " + std::string(kind), path_);
  return Start(kind, reading);
}

Error LineReader::Start(std::string_view kind, Reading reading) {
  const bool followed = reading == Reading::kFollowed;
  stream_.emplace(fd_, progress_, followed);
  kind_ = kind;
  filled_ = lineStart_ = scanFrom_ = lineNumber_ = 0;
  atEnd_ = caughtUp_ = startChecked_ = false;
  struct stat info {};
  growing_ = followed && ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);

  // A little at first: enough to tell the byte order mark, and all a reader
  // of ranges needs of the stream, without the faults of the whole buffer.
  if (Error error = ReadMore(kFirstReadBytes)) return error;
  if (growing_ && !stream_->Plain()) growing_ = false;  // a compressed file is read to its end
  return CheckStart();
}

// Editors may put a byte order mark first; columns of line 1 count from after
// it. A file followed from before it was written is checked once it has bytes.
Error LineReader::CheckStart() {
  if (startChecked_ || (caughtUp_ && filled_ < kUTF8ByteOrderMark.size())) return Error();
  startChecked_ = true;
  const std::string_view start(buffer_.get(), filled_);
  if (start.starts_with(kUTF8ByteOrderMark)) lineStart_ = scanFrom_ = kUTF8ByteOrderMark.size();
  if (start.starts_with("\xFF\xFE") || start.starts_with("\xFE\xFF")) {
    return Scanning(Error("the log is UTF-16 (it starts with a UTF-16 byte order mark), not UTF-8"));
  }
  return Error();
}

Error LineReader::ReadMore(std::size_t most) {
  std::size_t got = 0;
  if (Error error = stream_->Read(buffer_.get() + filled_, std::min(most, bufferBytes_ - filled_), &got)) {
    return Scanning(error);
  }
  caughtUp_ = got == 0 && (growing_ || stream_->Waiting());
  atEnd_ = got == 0 && !caughtUp_;
  filled_ += got;
  return Error();
}

Error LineReader::TooLong() const { return LineTooLong(kind_, path_, lineNumber_ + 1, maxLineBytes_); }

Error LineReader::Next(std::string_view* line) {
  char* const buffer = buffer_.get();
  while (true) {
    const char* newline = static_cast<const char*>(std::memchr(buffer + scanFrom_, '\n', filled_ - scanFrom_));
    if (newline != nullptr) {
      const std::size_t lineEnd = static_cast<std::size_t>(newline - buffer);
      if (lineEnd - lineStart_ > maxLineBytes_) return TooLong();
      ++lineNumber_;
      *line = WithoutTrailingCR(std::string_view(buffer + lineStart_, lineEnd - lineStart_));
      lineStart_ = scanFrom_ = lineEnd + 1;
      if (line->empty()) continue;
      return Error();
    }
    scanFrom_ = filled_;
    // Fail as soon as a line outgrows the limit, without waiting for its end.
    if (filled_ - lineStart_ > maxLineBytes_) return TooLong();
    if (atEnd_) {
      *line = {};
      if (filled_ == lineStart_) return Error();
      ++lineNumber_;
      *line = WithoutTrailingCR(std::string_view(buffer + lineStart_, filled_ - lineStart_));
      lineStart_ = filled_;
      return Error();
    }
    std::memmove(buffer, buffer + lineStart_, filled_ - lineStart_);
    filled_ -= lineStart_;
    scanFrom_ = filled_;
    lineStart_ = 0;
    if (Error error = ReadMore()) return error;
    if (Error error = CheckStart()) return error;
    if (caughtUp_) {
      *line = {};
      return Error();
    }
  }
}

LineReader::Change LineReader::ChangeOfFile() const {
  struct stat open {
  }, named{};
  if (fd_ < 0 || ::fstat(fd_, &open) != 0) return Change::kNone;
  if (::stat(path_.c_str(), &named) != 0 || named.st_dev != open.st_dev || named.st_ino != open.st_ino) {
    return Change::kReplaced;
  }
  const off_t read = ::lseek(fd_, 0, SEEK_CUR);
  return read >= 0 && open.st_size < read ? Change::kShrunk : Change::kNone;
}

// The bytes read go straight into the chunk; only what follows its last line
// is copied back, into the reader's buffer, for the next chunk.
void LineReader::NextChunk(LineChunk& chunk, std::size_t bytes) {
  bytes = std::clamp<std::size_t>(bytes, 1, kReadChunkBytes);
  if (chunk.capacity < bufferBytes_) {
    chunk.buffer.reset(new char[bufferBytes_ + kPaddingBytes]);
    chunk.capacity = bufferBytes_;
  }
  char* const out = chunk.buffer.get();
  chunk.fault = Error();
  chunk.nextTooLong = false;
  // Where the reader holds enough whole lines already, only those are copied.
  const std::string_view held(buffer_.get() + lineStart_, filled_ - lineStart_);
  if (const std::size_t cut = held.size() > bytes ? held.find('\n', bytes - 1) : std::string_view::npos;
      cut != std::string_view::npos) {
    std::memcpy(out, held.data(), cut + 1);
    lineStart_ = scanFrom_ = lineStart_ + cut + 1;
    chunk.lines = std::string_view(out, cut + 1);
    chunk.atEnd = atEnd_ && lineStart_ == filled_;
    return;
  }
  std::size_t size = held.size();
  std::memcpy(out, held.data(), size);
  // Reads until the line that holds the last byte wanted has ended, the file
  // has, a read has failed, or the line outgrows the limit.
  std::size_t cut = std::string_view::npos;
  for (std::size_t searched = bytes - 1;;) {
    if (size > searched) {
      cut = std::string_view(out, size).find('\n', searched);
      if (cut != std::string_view::npos) break;
      searched = size;
    }
    if (atEnd_ || size == chunk.capacity) break;
    std::size_t got = 0;
    if (Error error = stream_->Read(out + size, chunk.capacity - size, &got)) {
      chunk.fault = Scanning(error);
      break;
    }
    atEnd_ = got == 0;
    size += got;
  }
  // Before a fault or a line too long, the chunk ends with the last whole line read.
  const std::string_view read(out, size);
  std::size_t whole = size;
  if (cut != std::string_view::npos) {
    whole = cut + 1;
  } else if (!atEnd_ || chunk.fault) {
    const std::size_t newline = read.rfind('\n');
    whole = newline == std::string_view::npos ? 0 : newline + 1;
  }
  filled_ = size - whole;
  std::memcpy(buffer_.get(), out + whole, filled_);
  lineStart_ = scanFrom_ = 0;
  chunk.lines = read.substr(0, whole);
  // As Next does, a line is refused as too long as soon as its start outgrows the limit.
  chunk.nextTooLong = filled_ > maxLineBytes_ && cut == std::string_view::npos;
  chunk.atEnd = atEnd_ && filled_ == 0 && !chunk.fault;
}

std::shared_ptr<const LineRanges> LineReader::Ranges() const {
  struct stat info {};
  if (fd_ < 0 || !stream_ || !stream_->Plain() || lineNumber_ > 0 || path_ == kStandardInput ||
      ::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
    return nullptr;
  }
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  return std::make_shared<const LineRanges>(fd, lineStart_, static_cast<uint64_t>(info.st_size), filled_, kind_, path_,
                                            maxLineBytes_);
}

LineRanges::LineRanges(int fd, uint64_t first, uint64_t size, uint64_t counted, std::string kind, std::string path,
                       std::size_t maxLineBytes)
    : fd_(fd),
      first_(first),
      size_(std::max(size, first)),
      counted_(counted),
      kind_(std::move(kind)),
      path_(std::move(path)),
      maxLineBytes_(maxLineBytes) {}

LineRanges::~LineRanges() { ::close(fd_); }

// A range reads one byte before it, which tells whether a line starts at its
// first byte, and after it as far as it takes to end the last line that
// starts in it: a little at first, up to the longest line allowed if need be.
void LineRanges::Read(uint64_t from, uint64_t to, LineChunk& chunk) const {
  constexpr uint64_t kFirstOverlap = 64 << 10;
  const uint64_t base = from > first_ ? from - 1 : from;
  const uint64_t end = std::min<uint64_t>(size_, to + maxLineBytes_ + 1);
  const auto capacity = static_cast<std::size_t>(end - base);
  if (chunk.capacity < capacity) {
    chunk.buffer.reset(new char[capacity + LineReader::kPaddingBytes]);
    chunk.capacity = capacity;
  }
  char* const bytes = chunk.buffer.get();
  chunk.lines = {};
  chunk.fault = Error();
  chunk.nextTooLong = false;
  chunk.atEnd = false;  // the caller knows which range is the last
  std::size_t got = 0;
  bool cut = false;  // the file ends before `end`: it was cut short since it was opened
  const auto readUpTo = [&](uint64_t limit) {
    while (!cut && base + got < limit) {
      const ssize_t n =
          ::pread(fd_, bytes + got, static_cast<std::size_t>(limit - base) - got, static_cast<off_t>(base + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        chunk.fault = Error::FromErrno(errno).In("scan " + kind_, path_);
        return false;
      }
      cut = n == 0;
      got += static_cast<std::size_t>(n);
    }
    return true;
  };
  if (!readUpTo(std::min(end, to + kFirstOverlap))) return;
  const std::size_t last = static_cast<std::size_t>(to - base);  // the range's end within the bytes read
  std::size_t newline = std::string_view(bytes, got).find('\n', last - 1);
  if (newline == std::string_view::npos && base + got < end && !cut) {
    const std::size_t searched = got;
    if (!readUpTo(end)) return;
    newline = std::string_view(bytes, got).find('\n', searched);
  }
  const std::string_view read(bytes, got);
  // The line that holds the range's first byte, where it started before, is the range before's.
  std::size_t start = from - base;
  if (start > 0 && !read.empty() && read.front() != '\n') start = std::min(read.find('\n'), read.size() - 1) + 1;
  if (start >= std::min(last, read.size())) return;
  // The last line that starts in the range holds its last byte.
  if (newline != std::string_view::npos || cut || base + got == size_) {
    chunk.lines = read.substr(start, newline == std::string_view::npos ? read.size() - start : newline + 1 - start);
    return;
  }
  // No line feed within the longest line allowed after the range: that line is too long.
  const std::size_t feed = read.rfind('\n', last - 1);
  const std::size_t tooLong = feed == std::string_view::npos || feed < start ? start : feed + 1;
  chunk.lines = read.substr(start, tooLong - start);
  chunk.nextTooLong = true;
}

}  // namespace latencylog
