#include "latencylog/stats/model/value_sort.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace latencylog {

namespace {

constexpr int kDigitBits = 11;
constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;

// Flipping the sign bit orders the values as unsigned words.
uint64_t KeyOf(int64_t value) { return static_cast<uint64_t>(value) ^ (uint64_t{1} << 63); }

// The digits count from bit `from` up.
std::size_t DigitOf(int64_t value, int from, int digit) {
  return static_cast<std::size_t>((KeyOf(value) >> (from + digit * kDigitBits)) & (kBuckets - 1));
}

using DigitCounts = std::vector<std::array<std::size_t, kBuckets>>;

// Every digit's counts in one pass, the digits unrolled: a loop over them
// would cost a branch and a counter per value.
template <int Digits>
void CountDigits(const LatencyValues& values, int from, DigitCounts& counts) {
  for (const int64_t value : values) {
    for (int digit = 0; digit < Digits; ++digit) ++counts[static_cast<std::size_t>(digit)][DigitOf(value, from, digit)];
  }
}

constexpr int kMostDigits = (64 + kDigitBits - 1) / kDigitBits;

template <std::size_t... Less>
constexpr auto DigitCounters(std::index_sequence<Less...>) {
  return std::array{&CountDigits<static_cast<int>(Less) + 1>...};
}

// Sorts by the `digits` digits from bit `from` up, those above being the
// same in every value.
void SortByDigits(LatencyValues& values, LatencyValues& scratch, int from, int digits) {
  if (digits == 0) return;
  DigitCounts counts(static_cast<std::size_t>(digits));
  static constexpr auto kCounters = DigitCounters(std::make_index_sequence<kMostDigits>());
  kCounters[static_cast<std::size_t>(digits - 1)](values, from, counts);
  if (scratch.size() < values.size()) scratch.resize(values.size());
  for (int digit = 0; digit < digits; ++digit) {
    std::array<std::size_t, kBuckets>& count = counts[static_cast<std::size_t>(digit)];
    // A digit every value shares leaves the order as it is.
    if (count[DigitOf(values.front(), from, digit)] == values.size()) continue;
    std::size_t start = 0;
    for (std::size_t& bucket : count) start += std::exchange(bucket, start);
    for (int64_t value : values) scratch[count[DigitOf(value, from, digit)]++] = value;
    scratch.resize(values.size());
    values.swap(scratch);
  }
}

int DigitsOf(int bits) { return (std::max(0, bits) + kDigitBits - 1) / kDigitBits; }

// Below this, the counting passes cost more than comparing.
constexpr std::size_t kRadixFrom = 4096;

}  // namespace

void SortValues(LatencyValues& values, LatencyValues& scratch, int unorderedBits) {
  if (values.size() < kRadixFrom) {
    std::sort(values.begin(), values.end());
    return;
  }
  // Every value lies between the least and the greatest, so the digits above
  // the highest bit in which those two differ are the same in all of them.
  const auto [least, most] = LeastAndMost(values);
  SortByDigits(values, scratch, unorderedBits,
               DigitsOf(64 - std::countl_zero(KeyOf(least) ^ KeyOf(most)) - unorderedBits));
}

void SortKeys(LatencyValues& keys, LatencyValues& scratch, int unorderedBits, int orderedBits) {
  if (keys.size() < kRadixFrom) {
    std::sort(keys.begin(), keys.end());
    return;
  }
  SortByDigits(keys, scratch, unorderedBits, DigitsOf(orderedBits));
}

std::pair<int64_t, int64_t> LeastAndMost(std::span<const int64_t> values) {
  int64_t least = values.front(), most = values.front();
  for (const int64_t value : values) least = std::min(least, value), most = std::max(most, value);
  return {least, most};
}

}  // namespace latencylog
