#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "latencylog/memory/huge_pages.h"

namespace latencylog {

// A stage's latencies, one per message: millions in a large run.
using LatencyValues = std::vector<int64_t, HugePageAllocator<int64_t>>;

// Sorts ascending, as std::sort would, but by radix: a run holds millions of
// latencies per stage, and they span only a few million nanoseconds, so most
// of their 64 bits are the same in every value and cost nothing to sort by.
// `scratch` is room to sort in, left holding anything: one scratch array for
// many arrays of about one size clears its memory once. Where the lowest
// `unorderedBits` carry what goes with a value rather than order it, values
// equal above them are left in any order, which saves the digits of those bits.
void SortValues(LatencyValues& values, LatencyValues& scratch, int unorderedBits = 0);

// As SortValues, of keys known to lie in [0, 2^(unorderedBits + orderedBits)),
// as packed keys do: no pass to find their least and greatest.
void SortKeys(LatencyValues& keys, LatencyValues& scratch, int unorderedBits, int orderedBits);

// The least and the greatest of `values`, not empty, by a plain loop:
// std::minmax_element compares them in pairs, a branch that values in no
// order mispredict half the time.
std::pair<int64_t, int64_t> LeastAndMost(std::span<const int64_t> values);

class ValueSorter {
 public:
  void Sort(LatencyValues& values) { SortValues(values, scratch_); }

 private:
  LatencyValues scratch_;
};

}  // namespace latencylog
