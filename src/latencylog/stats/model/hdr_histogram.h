#pragma once

// A histogram of whole nanoseconds in the layout HdrHistogram's readers
// expect, and its compressed V2 encoding: a window's values written so that
// load tools' viewers and merge tools read and add them.

#include <cstdint>
#include <string>
#include <vector>

namespace latencylog {

// Values from 0 to `highest` kept to `digits` significant decimal digits (1 to
// 5): each count's bucket spans at most 10^-digits of its values. Its counts
// live in `counts`, all 0, which it grows as it needs and leaves all 0 again:
// one array serves every window in turn.
class HdrHistogram {
 public:
  HdrHistogram(int digits, int64_t highest, std::vector<int64_t>& counts);
  ~HdrHistogram();
  HdrHistogram(const HdrHistogram&) = delete;
  HdrHistogram& operator=(const HdrHistogram&) = delete;

  // A value below 0 counts as 0, as the format holds none.
  void Record(int64_t value);
  int64_t TotalCount() const { return total_; }

  // The compressed V2 encoding: its cookie and length, then zlib's deflate of
  // the header and the counts as zig-zag LEB128, runs of empty counts as one
  // negative number.
  std::string Encode() const;

 private:
  std::size_t IndexOf(int64_t value) const;

  int digits_;
  int64_t highest_;
  int subBucketHalfCountMagnitude_ = 0;
  int64_t subBucketHalfCount_ = 0, subBucketMask_ = 0;
  std::vector<int64_t>& counts_;
  std::size_t used_ = 0;  // counts up to the greatest value recorded
  int64_t total_ = 0;
};

// The standard base64 alphabet, padded.
std::string Base64(const std::string& bytes);

}  // namespace latencylog
