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

HdrHistogram::HdrHistogram(int digits, int64_t highest, std::vector<int64_t>& counts)
    : digits_(digits), highest_(std::max<int64_t>(highest, 2)), counts_(counts) {
  const auto singleUnit = static_cast<int64_t>(2 * std::pow(10.0, digits));
  const int subBucketCountMagnitude = static_cast<int>(std::bit_width(static_cast<uint64_t>(singleUnit - 1)));
  subBucketHalfCountMagnitude_ = std::max(subBucketCountMagnitude, 1) - 1;
  const int64_t subBucketCount = int64_t{1} << (subBucketHalfCountMagnitude_ + 1);
  subBucketHalfCount_ = subBucketCount / 2;
  subBucketMask_ = subBucketCount - 1;
  int64_t buckets = 1;
  for (uint64_t untrackable = static_cast<uint64_t>(subBucketCount); untrackable <= static_cast<uint64_t>(highest_);
       untrackable <<= 1) {
    ++buckets;
    if (untrackable > static_cast<uint64_t>(INT64_MAX) / 2) break;  // the next bucket reaches past every int64
  }
  const auto length = static_cast<std::size_t>((buckets + 1) * subBucketHalfCount_);
  if (counts_.size() < length) counts_.resize(length, 0);
}

HdrHistogram::~HdrHistogram() { std::fill(counts_.begin(), counts_.begin() + static_cast<std::ptrdiff_t>(used_), 0); }

std::size_t HdrHistogram::IndexOf(int64_t value) const {
  const auto v = static_cast<uint64_t>(value);
  const int leadingZeroCountBase = 64 - subBucketHalfCountMagnitude_ - 1;
  const int bucket = leadingZeroCountBase - std::countl_zero(v | static_cast<uint64_t>(subBucketMask_));
  const auto subBucket = static_cast<int64_t>(v >> bucket);
  const int64_t bucketBase = static_cast<int64_t>(bucket + 1) << subBucketHalfCountMagnitude_;
  return static_cast<std::size_t>(bucketBase + subBucket - subBucketHalfCount_);
}

void HdrHistogram::Record(int64_t value) {
  const std::size_t index = IndexOf(std::clamp<int64_t>(value, 0, highest_));
  ++counts_[index];
  used_ = std::max(used_, index + 1);
  ++total_;
}

std::string HdrHistogram::Encode() const {
  std::string payload;
  for (std::size_t i = 0; i < used_;) {
    if (counts_[i] != 0) {
      PutZigZag(payload, counts_[i++]);
      continue;
    }
    std::size_t zeros = 0;
    while (i < used_ && counts_[i] == 0) ++zeros, ++i;
    PutZigZag(payload, zeros > 1 ? -static_cast<int64_t>(zeros) : 0);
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
  std::string compressed(compressBound(static_cast<uLong>(plain.size())), '\0');
  // The counts are small numbers, most of them one byte: Huffman coding alone
  // takes them to about what full deflate does at a fraction of its time, and a
  // window of 1 KiB with the least hash memory takes a few KiB from the heap,
  // where compress2's 256 KiB for each of thousands of histograms cost fresh pages.
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 10, 1, Z_HUFFMAN_ONLY) != Z_OK) {
    throw std::bad_alloc();  // zlib fails to start only for want of memory
  }
  stream.next_in = reinterpret_cast<Bytef*>(plain.data());
  stream.avail_in = static_cast<uInt>(plain.size());
  stream.next_out = reinterpret_cast<Bytef*>(compressed.data());
  stream.avail_out = static_cast<uInt>(compressed.size());
  const int finished = deflate(&stream, Z_FINISH);
  compressed.resize(stream.total_out);
  deflateEnd(&stream);
  if (finished != Z_STREAM_END) throw std::bad_alloc();  // the bound holds any input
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
