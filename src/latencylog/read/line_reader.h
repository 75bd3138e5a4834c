#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "latencylog/error.h"
#include "latencylog/read/raw_log_stream.h"

namespace latencylog {

// The lines of one file after another: split at LF, a CR before the LF (or
// ending a last line) dropped, empty lines skipped, at most `maxLineBytes` per
// line (a dropped CR counts). A UTF-8 byte order mark at the very start is
// skipped and a UTF-16 one refused; gzip and zstd files are read through. The
// file is read in large chunks into one buffer, reused from file to file.
class LineReader {
 public:
  static constexpr std::size_t kReadChunkBytes = std::size_t{1} << 20;
  // Readable bytes that always follow a line in memory, for parsers that read ahead.
  static constexpr std::size_t kPaddingBytes = 64;

  static constexpr std::string_view kStandardInput = "standard input";

  explicit LineReader(std::size_t maxLineBytes);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();

  // Starts on the file at `path`; `kind` names it in errors: "latencylog: open
  // <kind> <path>: ..." and "latencylog: scan <kind> <path>: ...".
  Error Open(std::string_view path, std::string_view kind);
  // Starts on standard input, named kStandardInput in errors.
  Error OpenStandardInput(std::string_view kind);

  // The next non-empty line, valid until the next call; empty at the end of the file.
  Error Next(std::string_view* line);

  // The 1-based number of the line last returned.
  std::size_t lineNumber() const { return lineNumber_; }

 private:
  Error Start(std::string_view kind);
  Error ReadMore();
  Error Scanning(Error cause) const { return cause.In(scanAction_, path_); }
  Error TooLong() const;
  void Close();

  const std::size_t maxLineBytes_;
  const std::size_t bufferBytes_;
  std::unique_ptr<char[]> buffer_;
  int fd_ = -1;
  std::optional<RawLogStream> stream_;
  std::string scanAction_;  // "scan raw log"
  std::string path_;
  std::size_t filled_ = 0;     // buffer_[0, filled_) holds bytes read and not yet consumed
  std::size_t lineStart_ = 0;  // where the next line begins
  std::size_t scanFrom_ = 0;   // where the search for its line feed goes on
  std::size_t lineNumber_ = 0;
  bool atEnd_ = false;
};

}  // namespace latencylog
