#include "latencylog/read/raw_log_stream.h"

#include <poll.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

namespace latencylog {

namespace {

constexpr std::size_t kCompressedChunkBytes = std::size_t{256} << 10;

// A zstd frame, or a skippable frame, which pzstd writes before each frame and
// zstd -dc passes over. Magic numbers are stored little-endian.
bool StartsZstd(std::string_view first) {
  if (first.size() < 4) return false;
  const auto byte = [first](std::size_t i) { return uint32_t{static_cast<unsigned char>(first[i])}; };
  // The bytes 28 B5 2F FD give 0xFD2FB528, the frame magic. Skippable frames have sixteen magic
  // numbers, hence the mask over the low four bits.
  const uint32_t magic = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
  return magic == ZSTD_MAGICNUMBER || (magic & ZSTD_MAGIC_SKIPPABLE_MASK) == ZSTD_MAGIC_SKIPPABLE_START;
}

}  // namespace

// One compressed format: decodes as much as fits, frame after frame.
class RawLogStream::Decompressor {
 public:
  virtual ~Decompressor() = default;

  // Consumes from [in, inEnd) and produces into [out, outEnd), advancing both;
  // `frameEnded` tells that a member or frame has just ended.
  virtual Error Step(const char*& in, const char* inEnd, char*& out, char* outEnd, bool& frameEnded) = 0;
  virtual std::string_view Format() const = 0;
};

namespace {

class GzipDecompressor final : public RawLogStream::Decompressor {
 public:
  GzipDecompressor() {
    // 16 + window bits: gzip wrapping only, header and trailer checked.
    if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  ~GzipDecompressor() override { inflateEnd(&stream_); }

  Error Step(const char*& in, const char* inEnd, char*& out, char* outEnd, bool& frameEnded) override {
    // After a member's end inflate makes no more progress until it is reset. The reset waits for
    // the next Step, which comes only if more input follows.
    if (memberEnded_) {
      inflateReset(&stream_);
      memberEnded_ = false;
    }
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
    stream_.avail_in = static_cast<uInt>(inEnd - in);
    stream_.next_out = reinterpret_cast<Bytef*>(out);
    stream_.avail_out = static_cast<uInt>(outEnd - out);
    const int status = inflate(&stream_, Z_NO_FLUSH);
    in = reinterpret_cast<const char*>(stream_.next_in);
    out = reinterpret_cast<char*>(stream_.next_out);
    switch (status) {
      case Z_STREAM_END: memberEnded_ = frameEnded = true; return Error();
      case Z_OK:
      // Z_BUF_ERROR only says that no progress was possible; the caller sees that from the unmoved
      // pointers and decides what it means.
      case Z_BUF_ERROR: return Error();
      case Z_MEM_ERROR: throw std::bad_alloc();
      default: return Error(std::string("gzip data is corrupt (") + (stream_.msg ? stream_.msg : "invalid data") + ")");
    }
  }

  std::string_view Format() const override { return "gzip"; }

 private:
  z_stream stream_{};
  bool memberEnded_ = false;
};

class ZstdDecompressor final : public RawLogStream::Decompressor {
 public:
  ZstdDecompressor() : stream_(ZSTD_createDStream()) {
    if (stream_ == nullptr) throw std::bad_alloc();
  }
  ~ZstdDecompressor() override { ZSTD_freeDStream(stream_); }

  Error Step(const char*& in, const char* inEnd, char*& out, char* outEnd, bool& frameEnded) override {
    ZSTD_inBuffer input{in, static_cast<std::size_t>(inEnd - in), 0};
    ZSTD_outBuffer output{out, static_cast<std::size_t>(outEnd - out), 0};
    // Needs no reset between frames: after a frame's end, the next call starts on a new one by
    // itself.
    const std::size_t status = ZSTD_decompressStream(stream_, &output, &input);
    in += input.pos;
    out += output.pos;
    if (ZSTD_isError(status)) {
      if (ZSTD_getErrorCode(status) == ZSTD_error_memory_allocation) throw std::bad_alloc();
      return Error(std::string("zstd data is corrupt (") + ZSTD_getErrorName(status) + ")");
    }
    frameEnded = status == 0;  // a frame decoded and flushed
    return Error();
  }

  std::string_view Format() const override { return "zstd"; }

 private:
  ZSTD_DStream* stream_;
};

}  // namespace

RawLogStream::RawLogStream(int fd, Progress* progress, bool neverWaits)
    : fd_(fd), progress_(progress), neverWaits_(neverWaits) {}

// A regular file is always ready; only a pipe's writer can keep a read waiting.
ssize_t RawLogStream::ReadSome(char* into, std::size_t capacity) {
  waiting_ = false;
  if (neverWaits_) {
    pollfd ready{fd_, POLLIN, 0};
    int polled;
    do {
      polled = ::poll(&ready, 1, 0);
    } while (polled < 0 && errno == EINTR);
    if (polled == 0) {
      waiting_ = true;
      return 0;
    }
  }
  ssize_t n;
  do {
    n = ::read(fd_, into, capacity);
  } while (n < 0 && errno == EINTR);
  if (n > 0 && progress_) progress_->Read(static_cast<std::size_t>(n));
  return n;
}

// Defined here because destroying decompressor_ needs the complete Decompressor type, which the
// header only declares.
RawLogStream::~RawLogStream() = default;

Error RawLogStream::Read(char* into, std::size_t capacity, std::size_t* got) {
  *got = 0;
  if (!started_) return ReadFirst(into, capacity, got);
  if (decompressor_) return ReadDecompressed(into, capacity, got);
  const ssize_t n = ReadSome(into, capacity);
  if (n < 0) return Error::FromErrno(errno);
  *got = static_cast<std::size_t>(n);
  return Error();
}

// Reads until the magic numbers can be told apart (a pipe may give a byte at a
// time), then either hands the bytes over or decompresses from them.
Error RawLogStream::ReadFirst(char* into, std::size_t capacity, std::size_t* got) {
  constexpr std::size_t kMagicBytes = 4;
  std::size_t first = 0;
  while (first < kMagicBytes) {
    const ssize_t n = ReadSome(into + first, capacity - first);
    if (n < 0) return Error::FromErrno(errno);
    if (n == 0) break;
    first += static_cast<std::size_t>(n);
  }
  // Nothing yet: the format is told once the first bytes come. A writer that
  // stops within them has them taken as they are.
  if (first == 0 && waiting_) return Error();
  started_ = true;
  const std::string_view start(into, first);
  if (start.starts_with("\x1f\x8b")) {
    decompressor_ = std::make_unique<GzipDecompressor>();
  } else if (StartsZstd(start)) {
    decompressor_ = std::make_unique<ZstdDecompressor>();
  } else {
    *got = first;
    return Error();
  }
  compressed_.reset(new char[std::max(kCompressedChunkBytes, first)]);
  std::memcpy(compressed_.get(), into, first);
  compressedEnd_ = first;
  return ReadDecompressed(into, capacity, got);
}

Error RawLogStream::RefillCompressed() {
  const ssize_t n = ReadSome(compressed_.get(), kCompressedChunkBytes);
  if (n < 0) return Error::FromErrno(errno);
  compressedStart_ = 0;
  compressedEnd_ = static_cast<std::size_t>(n);
  compressedAtEnd_ = n == 0 && !waiting_;
  return Error();
}

Error RawLogStream::ReadDecompressed(char* into, std::size_t capacity, std::size_t* got) {
  char* out = into;
  char* const outEnd = into + capacity;
  while (out < outEnd) {
    if (compressedStart_ == compressedEnd_ && !compressedAtEnd_) {
      if (Error error = RefillCompressed()) return error;
    }
    const bool inputLeft = compressedStart_ < compressedEnd_;
    if (!inputLeft && (!frameOpen_ || waiting_)) break;
    const char* in = compressed_.get() + compressedStart_;
    char* const produced = out;
    bool frameEnded = false;
    if (Error error = decompressor_->Step(in, compressed_.get() + compressedEnd_, out, outEnd, frameEnded)) {
      return error;
    }
    const bool consumed = in != compressed_.get() + compressedStart_;
    compressedStart_ = static_cast<std::size_t>(in - compressed_.get());
    if (frameEnded) {
      frameOpen_ = false;
      continue;
    }
    frameOpen_ = true;
    if (!consumed && out == produced) {
      // Neither input nor output moved: the stream stopped inside a frame.
      return Error(std::string(decompressor_->Format()) + (inputLeft ? " data is corrupt" : " data ends early"));
    }
  }
  *got = static_cast<std::size_t>(out - into);
  return Error();
}

}  // namespace latencylog
