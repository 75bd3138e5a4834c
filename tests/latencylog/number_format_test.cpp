/*
 * Checks the number writers: integers against a fixed text, and doubles with a fixed number of
 * decimals against what snprintf prints for the same value.
 */
#include "latencylog/number_format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

namespace latencylog {
namespace {

TEST(AppendDecimal, WritesPlainDecimal) {
  std::string out;
  AppendDecimal(out, int64_t{0});
  out += ' ';
  // The lowest int64_t has no positive counterpart in its type, so a plain negation would overflow
  // here.
  AppendDecimal(out, std::numeric_limits<int64_t>::min());
  out += ' ';
  AppendDecimal(out, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(out, "0 -9223372036854775808 18446744073709551615");
}

TEST(AppendFixed, RoundsAsPrintfDoes) {
  const double values[] = {0.0,    -0.0,   1.2345675, 1.0005,  2.5e-4, 0.0005, 0.0015,  33.3333333,
                           1e300,  -1e-9,  1234.5678, 9.99995, 1e17,   -2.5,   0.12345, 9223372036854.775807};
  for (double value : values) {
    for (int decimals : {3, 4}) {
      // 1e300 with four decimals takes 306 characters, the longest case, so 512 bytes are enough.
      char expected[512];
      std::snprintf(expected, sizeof expected, "%.*f", decimals, value);
      std::string out;
      AppendFixed(out, value, decimals);
      EXPECT_EQ(out, expected) << value;
    }
  }
}

}  // namespace
}  // namespace latencylog
