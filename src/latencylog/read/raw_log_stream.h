#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

#include "latencylog/error.h"
#include "latencylog/io/progress.h"

namespace latencylog {

// The bytes of one raw log as they were logged: a plain file as it is, a gzip or
// zstd file (told by its first bytes, not its name) decompressed on the way, with
// members or frames one after another read as one stream. Compressed input passes
// through one fixed buffer, so memory stays bounded whatever the file holds.
class RawLogStream {
 public:
  // Reads from `fd`, which the caller keeps open and closes, telling `progress` (where there is one) what it read.
  // Where `neverWaits`, a read of a pipe with nothing in it yet gives no bytes at once, and Waiting() says so.
  RawLogStream(int fd, Progress* progress, bool neverWaits = false);
  RawLogStream(const RawLogStream&) = delete;
  RawLogStream& operator=(const RawLogStream&) = delete;
  ~RawLogStream();

  // Fills `into` with up to `capacity` (at least 4) bytes and sets `got` to how
  // many; 0 at the end. A failure's cause is for a person to read ("gzip data
  // ends early", or the system's description of a read error).
  Error Read(char* into, std::size_t capacity, std::size_t* got);

  // Once read from: the file is read as it is, not decompressed.
  bool Plain() const { return started_ && !decompressor_; }

  // The last Read gave no bytes because none had come yet, not because the stream ended.
  bool Waiting() const { return waiting_; }

  class Decompressor;  // one compressed format, behind the stream

 private:
  Error ReadFirst(char* into, std::size_t capacity, std::size_t* got);
  Error ReadDecompressed(char* into, std::size_t capacity, std::size_t* got);
  Error RefillCompressed();
  ssize_t ReadSome(char* into, std::size_t capacity);

  int fd_;
  Progress* progress_;
  bool neverWaits_;
  bool waiting_ = false;
  bool started_ = false;
  std::unique_ptr<Decompressor> decompressor_;  // none for a plain file
  std::unique_ptr<char[]> compressed_;
  std::size_t compressedStart_ = 0, compressedEnd_ = 0;
  bool compressedAtEnd_ = false;
  bool frameOpen_ = false;  // a member or frame has begun and not yet ended
};

}  // namespace latencylog
