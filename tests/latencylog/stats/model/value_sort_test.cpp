#include "latencylog/stats/model/value_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <vector>

namespace latencylog {
namespace {

TEST(ValueSort, OrdersAsStdSortDoes) {
  constexpr int64_t kLowest = std::numeric_limits<int64_t>::min();
  constexpr int64_t kHighest = std::numeric_limits<int64_t>::max();
  std::mt19937_64 random(7);
  const auto draw = [&](std::size_t n, int64_t low, int64_t high) {
    LatencyValues values(n);
    std::uniform_int_distribution<int64_t> pick(low, high);
    for (int64_t& value : values) value = pick(random);
    return values;
  };
  std::vector<LatencyValues> cases = {
      {},
      {3, -1, 2},
      draw(300000, 0, 5000000),         // latencies as runs have them: most digits shared
      draw(100000, -2000, 2000),        // negative ones from skewed clocks
      draw(100000, kLowest, kHighest),  // every digit differs
      LatencyValues(10000, 42),         // one value only
  };
  LatencyValues extremes = draw(10000, -5, 5);
  extremes[17] = kHighest;
  extremes[9000] = kLowest;
  cases.push_back(extremes);
  ValueSorter sorter;  // one for all, as for the stages of a run: its scratch memory is reused
  for (LatencyValues& values : cases) {
    LatencyValues expected = values;
    std::sort(expected.begin(), expected.end());
    sorter.Sort(values);
    EXPECT_EQ(values, expected) << "with " << values.size() << " values";
  }
}

// Of SortValues, and of SortKeys told the values' 56 bits.
TEST(ValueSort, UnorderedLowBitsOrderNothingAndAreKept) {
  std::mt19937_64 random(11);
  for (const bool keys : {false, true}) {
    for (const int unordered : {0, 7, 20, 40}) {
      LatencyValues values(50000);
      for (int64_t& value : values) value = static_cast<int64_t>(random() >> 8);
      LatencyValues expected = values, scratch;
      if (keys) {
        SortKeys(values, scratch, unordered, 56 - unordered);
      } else {
        SortValues(values, scratch, unordered);
      }
      const auto high = [&](int64_t value) { return value >> unordered; };
      EXPECT_TRUE(std::is_sorted(values.begin(), values.end(), [&](int64_t a, int64_t b) { return high(a) < high(b); }))
          << unordered << " bits unordered, keys " << keys;
      std::sort(values.begin(), values.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(values, expected) << unordered << " bits unordered, keys " << keys;
    }
  }
}

}  // namespace
}  // namespace latencylog
