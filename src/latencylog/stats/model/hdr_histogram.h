#pragma once

// A histogram of whole nanoseconds in the layout HdrHistogram's readers
// expect, and its compressed V2 encoding: a window's values written so that
// load tools' viewers and merge tools read and add them.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace latencylog {

// What a histogram borrows, all 0 and empty between histograms: one serves
// every window in turn.
struct HistogramRoom {
  std::vector<int64_t> counts;   // from the bucket of the window's least value up
  std::vector<uint32_t> filled;  // which counts are above 0, in no order
};

// Values from 0 to `highest` kept to `digits` significant decimal digits (1 to
// 5): each count's bucket spans at most 10^-digits of its values. Its counts
// span only the buckets from `lowest` to `highest`, and it visits only those it
// filled, so that its cost is that of its values however wide their range.
class HdrHistogram {
 public:
  HdrHistogram(int digits, int64_t lowest, int64_t highest, HistogramRoom& room);
  ~HdrHistogram();
  HdrHistogram(const HdrHistogram&) = delete;
  HdrHistogram& operator=(const HdrHistogram&) = delete;

  // A value below 0 counts as 0, as the format holds none; none may lie below `lowest` otherwise.
  void Record(std::span<const int64_t> values);
  int64_t TotalCount() const { return total_; }

  // The compressed V2 encoding: its cookie and length, then zlib's deflate of
  // the header and the counts as zig-zag LEB128, runs of empty counts as one
  // negative number.
  std::string Encode();

 private:
  std::size_t IndexOf(int64_t value) const;

  int digits_;
  int64_t highest_;
  int subBucketHalfCountMagnitude_ = 0;
  int64_t subBucketHalfCount_ = 0, subBucketMask_ = 0;
  std::size_t first_ = 0;  // the index of room_.counts[0]
  HistogramRoom& room_;
  int64_t total_ = 0;
};

// `bytes` in the standard base64 alphabet, padded, after what `out` holds.
void AppendBase64(std::string& out, std::string_view bytes);

}  // namespace latencylog
