#include "latencylog/stats/model/hdr_histogram.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>

namespace latencylog {

namespace {

constexpr uint32_t kV2Cookie = 0x1c849303 | 0x10, kV2CompressedCookie = 0x1c849304 | 0x10;

void PutBigEndian(std::string& out, uint64_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// Zig-zag, then LEB128 in at most nine bytes, the ninth whole.
void PutZigZag(std::string& out, int64_t value) {
  uint64_t zigzag = (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
  for (int byte = 0; byte < 8 && zigzag >= 0x80; ++byte) {
    out += static_cast<char>((zigzag & 0x7F) | 0x80);
    zigzag >>= 7;
  }
  out += static_cast<char>(zigzag);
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
  std::string payload;
  std::size_t next = 0;  // the first index not yet written
  const auto put = [&](std::size_t at) {
    const std::size_t index = first_ + at, zeros = index - next;
    if (zeros > 0) PutZigZag(payload, zeros > 1 ? -static_cast<int64_t>(zeros) : 0);
    PutZigZag(payload, room_.counts[at]);
    next = index + 1;
  };
  // In order: where the filled counts lie close together, as most windows'
  // do, by a walk over their span, cheaper than a sort; else by a sort, which
  // costs only them however wide the span.
  std::vector<uint32_t>& filled = room_.filled;
  const std::size_t span = filled.empty() ? 0 : *std::max_element(filled.begin(), filled.end()) + std::size_t{1};
  if (span > 16 * filled.size()) {
    std::sort(filled.begin(), filled.end());
    for (const uint32_t at : filled) put(at);
  } else {
    for (std::size_t at = 0; at < span; ++at) {
      if (room_.counts[at] != 0) put(at);
    }
  }
  std::string plain;
  PutBigEndian(plain, kV2Cookie, 4);
  PutBigEndian(plain, payload.size(), 4);
  PutBigEndian(plain, 0, 4);  // the normalizing index offset
  PutBigEndian(plain, static_cast<uint64_t>(digits_), 4);
  PutBigEndian(plain, 1, 8);  // the lowest discernible value: 1 ns
  PutBigEndian(plain, static_cast<uint64_t>(highest_), 8);
  PutBigEndian(plain, std::bit_cast<uint64_t>(1.0), 8);  // integer to double conversion ratio
  plain += payload;
  // The counts are small numbers, most of them one byte: Huffman coding alone
  // takes them to about what full deflate does at a fraction of its time. A
  // window of 1 KiB and memory level 5 take about 20 KiB from the heap, where
  // compress2's 256 KiB for each of thousands of histograms cost fresh pages;
  // the level's 2,048 symbols a block hold a window's counts in one block, where
  // the least level's 128 cut them into a dozen, each with trees of its own to
  // build and send: 0.63 of the histograms' instructions, and a fifth fewer bytes.
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 10, 5, Z_HUFFMAN_ONLY) != Z_OK) {
    throw std::bad_alloc();  // zlib fails to start only for want of memory
  }
  // deflateBound knows these settings, which compressBound does not; a full buffer is grown, never taken for a fault.
  std::string compressed;
  stream.next_in = reinterpret_cast<Bytef*>(plain.data());
  stream.avail_in = static_cast<uInt>(plain.size());
  int finished = Z_OK;
  while (finished == Z_OK || finished == Z_BUF_ERROR) {
    compressed.resize(compressed.empty() ? deflateBound(&stream, static_cast<uLong>(plain.size()))
                                         : 2 * compressed.size());
    stream.next_out = reinterpret_cast<Bytef*>(compressed.data() + stream.total_out);
    stream.avail_out = static_cast<uInt>(compressed.size() - stream.total_out);
    finished = deflate(&stream, Z_FINISH);
  }
  compressed.resize(stream.total_out);
  deflateEnd(&stream);
  if (finished != Z_STREAM_END) throw std::logic_error("deflate of a histogram: inconsistent stream");
  std::string encoded;
  PutBigEndian(encoded, kV2CompressedCookie, 4);
  PutBigEndian(encoded, compressed.size(), 4);
  return encoded + compressed;
}

std::string Base64(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 2]));
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
  }
  return out;
}

}  // namespace latencylog
