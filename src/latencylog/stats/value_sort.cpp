#include "latencylog/stats/value_sort.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace latencylog {

namespace {

// Flipping the sign bit orders the values as unsigned words.
uint64_t KeyOf(int64_t value) { return static_cast<uint64_t>(value) ^ (uint64_t{1} << 63); }

// Sorts `n` values by radix on digits of `Bits` bits, moving them between
// `values` and `scratch`; returns which of the two holds the sorted values.
template <int Bits>
int64_t* RadixSort(int64_t* values, int64_t* scratch, std::size_t n) {
  constexpr std::size_t kBuckets = std::size_t{1} << Bits;
  const auto digitOf = [](int64_t value, int digit) {
    return static_cast<std::size_t>((KeyOf(value) >> (digit * Bits)) & (kBuckets - 1));
  };
  // Every value lies between the least and the greatest, so the digits above
  // the highest bit in which those two differ are the same in all of them.
  uint64_t lowest = UINT64_MAX, highest = 0;
  for (std::size_t i = 0; i < n; ++i) {
    lowest = std::min(lowest, KeyOf(values[i]));
    highest = std::max(highest, KeyOf(values[i]));
  }
  const int digits = (64 - std::countl_zero(lowest ^ highest) + Bits - 1) / Bits;
  std::vector<std::array<std::size_t, kBuckets>> counts(static_cast<std::size_t>(digits));
  for (std::size_t i = 0; i < n; ++i) {
    for (int digit = 0; digit < digits; ++digit) ++counts[static_cast<std::size_t>(digit)][digitOf(values[i], digit)];
  }
  for (int digit = 0; digit < digits; ++digit) {
    std::array<std::size_t, kBuckets>& count = counts[static_cast<std::size_t>(digit)];
    // A digit every value shares leaves the order as it is.
    if (count[digitOf(values[0], digit)] == n) continue;
    std::size_t start = 0;
    for (std::size_t& bucket : count) start += std::exchange(bucket, start);
    for (std::size_t i = 0; i < n; ++i) scratch[count[digitOf(values[i], digit)]++] = values[i];
    std::swap(values, scratch);
  }
  return values;
}

// Below these, the counting passes cost more than comparing.
constexpr std::size_t kWideDigitsFrom = 4096;
constexpr std::size_t kNarrowDigitsFrom = 512;

}  // namespace

void ValueSorter::Sort(LatencyValues& values) {
  if (values.size() < kWideDigitsFrom) {
    Sort(std::span<int64_t>(values));
    return;
  }
  if (scratch_.size() < values.size()) scratch_.resize(values.size());
  if (RadixSort<11>(values.data(), scratch_.data(), values.size()) != values.data()) {
    scratch_.resize(values.size());
    values.swap(scratch_);
  }
}

void ValueSorter::Sort(std::span<int64_t> values) {
  if (values.size() < kNarrowDigitsFrom) {
    std::sort(values.begin(), values.end());
    return;
  }
  if (scratch_.size() < values.size()) scratch_.resize(values.size());
  const int64_t* sorted = values.size() < kWideDigitsFrom
                              ? RadixSort<8>(values.data(), scratch_.data(), values.size())
                              : RadixSort<11>(values.data(), scratch_.data(), values.size());
  if (sorted != values.data()) std::memcpy(values.data(), sorted, values.size_bytes());
}

}  // namespace latencylog
