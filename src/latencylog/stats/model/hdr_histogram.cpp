#include "latencylog/stats/model/hdr_histogram.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace latencylog {

namespace {

constexpr uint32_t kV2Cookie = 0x1c849303 | 0x10, kV2CompressedCookie = 0x1c849304 | 0x10;

void PutBigEndian(std::string& out, uint64_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// The plain encoding's header, before its counts.
constexpr std::size_t kHeaderBytes = 40;
// A zig-zag LEB128 number's, and the compressed encoding's cookie and length.
constexpr std::size_t kMostNumberBytes = 9, kCompressedHeaderBytes = 8;

// Zig-zag, then LEB128 in at most nine bytes, the ninth whole: written at
// `out`, which it returns past them. Written in place, not appended: a
// window's counts are thousands of bytes, each a string's capacity check.
char* PutZigZag(char* out, int64_t value) {
  uint64_t zigzag = (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
  for (int byte = 0; byte < 8 && zigzag >= 0x80; ++byte) {
    *out++ = static_cast<char>((zigzag & 0x7F) | 0x80);
    zigzag >>= 7;
  }
  *out++ = static_cast<char>(zigzag);
  return out;
}

}  // namespace

HdrHistogram::HdrHistogram(int digits, int64_t lowest, int64_t highest, HistogramRoom& room)
    : digits_(digits), highest_(std::max<int64_t>(highest, 2)), room_(room) {
  const auto singleUnit = static_cast<int64_t>(2 * std::pow(10.0, digits));
  const int subBucketCountMagnitude = static_cast<int>(std::bit_width(static_cast<uint64_t>(singleUnit - 1)));
  subBucketHalfCountMagnitude_ = std::max(subBucketCountMagnitude, 1) - 1;
  const int64_t subBucketCount = int64_t{1} << (subBucketHalfCountMagnitude_ + 1);
  subBucketHalfCount_ = subBucketCount / 2;
  subBucketMask_ = subBucketCount - 1;
  first_ = IndexOf(std::clamp<int64_t>(lowest, 0, highest_));
  const std::size_t length = IndexOf(highest_) + 1 - first_;
  if (room_.counts.size() < length) room_.counts.resize(length, 0);
}

HdrHistogram::~HdrHistogram() {
  for (const uint32_t i : room_.filled) room_.counts[i] = 0;
  room_.filled.clear();
}

std::size_t HdrHistogram::IndexOf(int64_t value) const {
  const auto v = static_cast<uint64_t>(value);
  const int leadingZeroCountBase = 64 - subBucketHalfCountMagnitude_ - 1;
  const int bucket = leadingZeroCountBase - std::countl_zero(v | static_cast<uint64_t>(subBucketMask_));
  const auto subBucket = static_cast<int64_t>(v >> bucket);
  const int64_t bucketBase = static_cast<int64_t>(bucket + 1) << subBucketHalfCountMagnitude_;
  return static_cast<std::size_t>(bucketBase + subBucket - subBucketHalfCount_);
}

void HdrHistogram::Record(std::span<const int64_t> values) {
  // A count filled first is noted without a branch: its index is written past
  // those noted and kept only where the count was 0. A branch on that
  // mispredicts about as often as a window's values fill new counts.
  std::vector<uint32_t>& filled = room_.filled;
  std::size_t noted = filled.size();
  filled.resize(noted + values.size());
  for (const int64_t value : values) {
    const std::size_t index = IndexOf(std::clamp<int64_t>(value, 0, highest_)) - first_;
    filled[noted] = static_cast<uint32_t>(index);
    noted += static_cast<std::size_t>(room_.counts[index]++ == 0);
  }
  filled.resize(noted);
  total_ += static_cast<int64_t>(values.size());
}

std::string HdrHistogram::Encode() {
  std::vector<uint32_t>& filled = room_.filled;
  // Room for the header and, before each filled count, a run of empty ones.
  std::string plain(kHeaderBytes + 2 * kMostNumberBytes * filled.size(), '\0');
  char* end = plain.data() + kHeaderBytes;
  std::size_t next = 0;  // the first index not yet written
  const auto put = [&](std::size_t at) {
    const std::size_t index = first_ + at, zeros = index - next;
    if (zeros > 0) end = PutZigZag(end, zeros > 1 ? -static_cast<int64_t>(zeros) : 0);
    end = PutZigZag(end, room_.counts[at]);
    next = index + 1;
  };
  // In order: where the filled counts lie close together, as most windows'
  // do, by a walk over their span, cheaper than a sort; else by a sort, which
  // costs only them however wide the span.
  const std::size_t span = filled.empty() ? 0 : *std::max_element(filled.begin(), filled.end()) + std::size_t{1};
  if (span > 16 * filled.size()) {
    std::sort(filled.begin(), filled.end());
    for (const uint32_t at : filled) put(at);
  } else {
    for (std::size_t at = 0; at < span; ++at) {
      if (room_.counts[at] != 0) put(at);
    }
  }
  plain.resize(static_cast<std::size_t>(end - plain.data()));
  std::string plainHeader;
  PutBigEndian(plainHeader, kV2Cookie, 4);
  PutBigEndian(plainHeader, plain.size() - kHeaderBytes, 4);
  PutBigEndian(plainHeader, 0, 4);  // the normalizing index offset
  PutBigEndian(plainHeader, static_cast<uint64_t>(digits_), 4);
  PutBigEndian(plainHeader, 1, 8);  // the lowest discernible value: 1 ns
  PutBigEndian(plainHeader, static_cast<uint64_t>(highest_), 8);
  PutBigEndian(plainHeader, std::bit_cast<uint64_t>(1.0), 8);  // integer to double conversion ratio
  plain.replace(0, kHeaderBytes, plainHeader);
  // The counts are small numbers, most of them one byte: Huffman coding alone
  // takes them to about what full deflate does at a fraction of its time.
  // Memory level 5 and a window of 4 KiB take about 30 KiB from the heap,
  // where compress2's 256 KiB for each of thousands of histograms cost fresh
  // pages. The level's 2,048 symbols a block hold a window's counts in one
  // block, where level 1's 128 cut them into a dozen, each with trees of its
  // own to build and send; and the window holds them without sliding, where
  // 1 KiB slid it every KiB over its hash: together 0.65 of the histograms'
  // instructions on 400,000 summaries, and a sixth fewer bytes.
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 12, 5, Z_HUFFMAN_ONLY) != Z_OK) {
    throw std::bad_alloc();  // zlib fails to start only for want of memory
  }
  // deflateBound knows these settings, which compressBound does not; a full buffer is grown, never taken for a fault.
  // Deflated after room for the cookie and length, which its size then fills.
  std::string encoded;
  stream.next_in = reinterpret_cast<Bytef*>(plain.data());
  stream.avail_in = static_cast<uInt>(plain.size());
  int finished = Z_OK;
  while (finished == Z_OK || finished == Z_BUF_ERROR) {
    encoded.resize(encoded.empty() ? kCompressedHeaderBytes + deflateBound(&stream, static_cast<uLong>(plain.size()))
                                   : 2 * encoded.size());
    stream.next_out = reinterpret_cast<Bytef*>(encoded.data() + kCompressedHeaderBytes + stream.total_out);
    stream.avail_out = static_cast<uInt>(encoded.size() - kCompressedHeaderBytes - stream.total_out);
    finished = deflate(&stream, Z_FINISH);
  }
  encoded.resize(kCompressedHeaderBytes + stream.total_out);
  deflateEnd(&stream);
  if (finished != Z_STREAM_END) throw std::logic_error("deflate of a histogram: inconsistent stream");
  std::string compressedHeader;
  PutBigEndian(compressedHeader, kV2CompressedCookie, 4);
  PutBigEndian(compressedHeader, stream.total_out, 4);
  encoded.replace(0, kCompressedHeaderBytes, compressedHeader);
  return encoded;
}

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of each 12 bits: a log's histograms are a megabyte of them.
constexpr std::array<std::array<char, 2>, 4096> kBase64Pairs = [] {
  std::array<std::array<char, 2>, 4096> pairs{};
  for (std::size_t bits = 0; bits < pairs.size(); ++bits)
    pairs[bits] = {kBase64Alphabet[bits >> 6], kBase64Alphabet[bits & 63]};
  return pairs;
}();

}  // namespace

void AppendBase64(std::string& out, std::string_view bytes) {
  const std::size_t from = out.size();
  out.resize(from + (bytes.size() + 2) / 3 * 4, '=');
  char* at = out.data() + from;
  const auto byte = [&](std::size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])); };
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3, at += 4) {
    const uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    std::memcpy(at, kBase64Pairs[group >> 12].data(), 2);
    std::memcpy(at + 2, kBase64Pairs[group & 4095].data(), 2);
  }
  if (const std::size_t left = bytes.size() - i; left > 0) {
    const uint32_t group = byte(i) << 16 | (left > 1 ? byte(i + 1) << 8 : 0);
    for (std::size_t c = 0; c <= left; ++c) at[c] = kBase64Alphabet[(group >> (18 - 6 * c)) & 63];
  }
}

}  // namespace latencylog
