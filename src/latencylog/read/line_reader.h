#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "latencylog/error.h"
#include "latencylog/read/raw_log_stream.h"

namespace latencylog {

// "scan <kind> <path>: line N is too long (more than M bytes)".
Error LineTooLong(std::string_view kind, std::string_view path, std::size_t lineNumber, std::size_t maxLineBytes);

// Whole lines read ahead for another thread to split with ChunkLines.
struct LineChunk {
  std::unique_ptr<char[]> buffer;  // reused from chunk to chunk
  std::size_t capacity = 0;
  std::string_view lines;  // each ends with its LF, but for a file's last line
  bool atEnd = false;      // the file ends after `lines`
  // After `lines`, what ends the reading: a line too long, or else a read that failed.
  bool nextTooLong = false;
  Error fault;
};

// The lines of a chunk by LineReader's rules, numbered from 1 within it.
class ChunkLines {
 public:
  ChunkLines(std::string_view lines, std::size_t maxLineBytes) : rest_(lines), maxLineBytes_(maxLineBytes) {}

  // The next non-empty line; empty at the chunk's end. False where the line
  // numbered lineNumber() + 1 is too long.
  bool Next(std::string_view* line);

  // Of the line last returned; at the end, how many lines the chunk holds.
  std::size_t lineNumber() const { return lineNumber_; }

 private:
  std::string_view rest_;
  std::size_t maxLineBytes_;
  std::size_t lineNumber_ = 0;
};

// The lines of a plain regular file by ranges of bytes, for threads that read
// a range each at once, each with a read of its own: a range holds the lines
// that start in it. The file is read as far as its size when it was opened.
class LineRanges {
 public:
  LineRanges(int fd, uint64_t first, uint64_t size, uint64_t counted, std::string kind, std::string path,
             std::size_t maxLineBytes);
  LineRanges(const LineRanges&) = delete;
  LineRanges& operator=(const LineRanges&) = delete;
  ~LineRanges();

  uint64_t first() const { return first_; }  // where the first line starts
  uint64_t size() const { return size_; }

  // The lines that start in [from, to), read into `chunk` by LineReader's
  // rules. chunk.atEnd stays false: the caller knows which range is the last.
  void Read(uint64_t from, uint64_t to, LineChunk& chunk) const;

  // Of the bytes [from, to), those the reader that opened the file had not read yet.
  uint64_t Unread(uint64_t from, uint64_t to) const { return to - std::min(to, std::max(from, counted_)); }

 private:
  int fd_;
  uint64_t first_, size_, counted_;
  std::string kind_, path_;
  std::size_t maxLineBytes_;
};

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

  // Read to the end as it is; or followed while it is written: at the end of
  // what has come, Next gives an empty line without waiting, keeps a last
  // line without its line feed until it has one, and a later Next reads on.
  // A plain regular file followed has no end until StopGrowing; a pipe, or a
  // compressed file, ends as it ends.
  enum class Reading { kWhole, kFollowed };

  // What it reads is told to `progress`, where there is one.
  LineReader(std::size_t maxLineBytes, Progress* progress);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();

  // Starts on the file at `path`; `kind` names it in errors: "latencylog: open
  // <kind> <path>: ..." and "latencylog: scan <kind> <path>: ...".
  Error Open(std::string_view path, std::string_view kind, Reading reading = Reading::kWhole);
  // Starts on standard input, named kStandardInput in errors.
  Error OpenStandardInput(std::string_view kind, Reading reading = Reading::kWhole);

  // The next non-empty line, valid until the next call; empty at the end of the file.
  Error Next(std::string_view* line);

  // Instead of Next: at least `bytes` (at most kReadChunkBytes) of whole
  // lines where the file has them, read into `chunk`. The two do not mix on one file.
  void NextChunk(LineChunk& chunk, std::size_t bytes = kReadChunkBytes);

  // Where the file open is plain and regular, and nothing of it has been
  // taken yet: its ranges, which keep the file open of their own.
  std::shared_ptr<const LineRanges> Ranges() const;

  // The 1-based number of the line last returned.
  std::size_t lineNumber() const { return lineNumber_; }

  // Every line of the file has been returned.
  bool Ended() const { return atEnd_ && lineStart_ == filled_; }

  // Of a plain regular file followed: it has no more to come, so the end of
  // what it holds is its end.
  void StopGrowing() { growing_ = false; }

  // What became of a plain regular file followed since it was opened: it is
  // shorter than what was read of it, or its path names another file (or none).
  enum class Change { kNone, kShrunk, kReplaced };
  Change ChangeOfFile() const;

 private:
  Error Start(std::string_view kind, Reading reading);
  Error CheckStart();
  Error ReadMore(std::size_t most = SIZE_MAX);
  Error Scanning(Error cause) const { return cause.In("scan " + kind_, path_); }
  Error TooLong() const;
  void Close();

  const std::size_t maxLineBytes_;
  const std::size_t bufferBytes_;
  std::unique_ptr<char[]> buffer_;
  int fd_ = -1;
  Progress* progress_;
  std::optional<RawLogStream> stream_;
  std::string kind_;  // "raw log"
  std::string path_;
  std::size_t filled_ = 0;     // buffer_[0, filled_) holds bytes read and not yet consumed
  std::size_t lineStart_ = 0;  // where the next line begins
  std::size_t scanFrom_ = 0;   // where the search for its line feed goes on
  std::size_t lineNumber_ = 0;
  bool atEnd_ = false;
  bool growing_ = false;       // a plain regular file followed: no bytes is not yet its end
  bool caughtUp_ = false;      // the last read found nothing more yet
  bool startChecked_ = false;  // its first bytes were checked for a byte order mark
};

}  // namespace latencylog
