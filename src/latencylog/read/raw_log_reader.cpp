#include "latencylog/read/raw_log_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "latencylog/read/raw_log_stream.h"

namespace latencylog {

namespace {

constexpr std::size_t kBufferBytes = RawLogReader::kReadChunkBytes + RawLogReader::kMaxLineBytes + 1;

class InputFile {
 public:
  explicit InputFile(int fd) : fd_(fd) {}
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() { ::close(fd_); }  // nothing was written, so a failed close loses nothing

  int fd() const { return fd_; }

 private:
  int fd_;
};

std::string_view WithoutTrailingCR(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool StartsWith(const char* bytes, std::size_t size, std::string_view prefix) {
  return size >= prefix.size() && std::memcmp(bytes, prefix.data(), prefix.size()) == 0;
}

constexpr std::string_view kUTF8ByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

RawLogReader::RawLogReader() : buffer_(new char[kBufferBytes]) {}

Error RawLogReader::ForEachEvent(std::string_view path, const EventVisitor& visit) {
  const std::string pathText(path);
  const int fd = ::open(pathText.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SystemError("latencylog: open raw log " + pathText, errno);
  const InputFile file(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  const std::string scanContext = "latencylog: scan raw log " + pathText;
  const auto tooLong = [&](std::size_t lineNumber) {
    return WrapError(scanContext, "line " + std::to_string(lineNumber) + " is too long (more than " +
                                      std::to_string(kMaxLineBytes) + " bytes)");
  };

  EventView event;
  std::size_t lineNumber = 0;
  const auto decodeLine = [&](std::string_view line) -> Error {
    ++lineNumber;
    line = WithoutTrailingCR(line);
    if (line.empty()) return Error();
    if (auto fault = decoder_.Decode(line, event)) {
      return WrapError(
          "latencylog: decode event from " + pathText,
          "line " + std::to_string(lineNumber) + ", column " + std::to_string(fault->column) + ": " + fault->reason);
    }
    visit(event);
    return Error();
  };

  RawLogStream stream(fd);
  std::string failure;
  char* const buffer = buffer_.get();
  std::size_t filled = 0;     // buffer[0, filled) holds bytes read and not yet consumed
  std::size_t lineStart = 0;  // where the first line not yet decoded begins
  bool atEnd = false;
  const auto readMore = [&] {
    const std::size_t n = stream.Read(buffer + filled, kBufferBytes - filled, failure);
    atEnd = n == 0;
    filled += n;
    return failure.empty();
  };

  // Editors may put a byte order mark first; columns of line 1 count from after it.
  if (!readMore()) return WrapError(scanContext, failure);
  if (StartsWith(buffer, filled, kUTF8ByteOrderMark)) lineStart = kUTF8ByteOrderMark.size();
  if (StartsWith(buffer, filled, "\xFF\xFE") || StartsWith(buffer, filled, "\xFE\xFF")) {
    return WrapError(scanContext, "the log is UTF-16 (it starts with a UTF-16 byte order mark), not UTF-8");
  }

  std::size_t scanFrom = lineStart;
  while (true) {
    const char* newline = static_cast<const char*>(std::memchr(buffer + scanFrom, '\n', filled - scanFrom));
    while (newline != nullptr) {
      const std::size_t lineEnd = static_cast<std::size_t>(newline - buffer);
      if (lineEnd - lineStart > kMaxLineBytes) return tooLong(lineNumber + 1);
      if (Error error = decodeLine(std::string_view(buffer + lineStart, lineEnd - lineStart))) return error;
      lineStart = lineEnd + 1;
      newline = static_cast<const char*>(std::memchr(buffer + lineStart, '\n', filled - lineStart));
    }
    // Fail as soon as a line outgrows the limit, without waiting for its end.
    if (filled - lineStart > kMaxLineBytes) return tooLong(lineNumber + 1);
    if (atEnd) break;
    std::memmove(buffer, buffer + lineStart, filled - lineStart);
    filled -= lineStart;
    lineStart = 0;
    scanFrom = filled;
    if (!readMore()) return WrapError(scanContext, failure);
  }
  if (filled > lineStart) return decodeLine(std::string_view(buffer + lineStart, filled - lineStart));
  return Error();
}

Error LoadEventsFromFile(std::string_view path, std::vector<Event>* events) {
  return LoadEventsFromFiles({std::string(path)}, events);
}

Error LoadEventsFromFiles(const std::vector<std::string>& paths, std::vector<Event>* events) {
  events->clear();
  RawLogReader reader;
  for (const std::string& path : paths) {
    Error error = reader.ForEachEvent(path, [&](const EventView& event) { events->push_back(OwnedCopyOf(event)); });
    if (error) {
      events->clear();
      return error;
    }
  }
  return Error();
}

}  // namespace latencylog
