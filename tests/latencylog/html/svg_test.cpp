#include "latencylog/html/svg.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "latencylog/text/duration_text.h"

namespace latencylog {
namespace {

TEST(Svg, WritesElementsWholeNumbersAndTenths) {
  TextBuffer out;
  Svg svg(out);
  svg.Open("rect").Attribute("class", "plot").Attribute("x", 64).Attribute("y", 6.25).Close();
  svg.Open("text").Attribute("x", -1.04).Enclose("10µs");
  // Integers are written whole and doubles with one decimal, so the argument types decide the
  // output.
  svg.Coordinate(int64_t{3}, int64_t{-4});
  out += ' ';
  svg.Coordinate(0.05, 2.0);
  EXPECT_EQ(out.view(), R"(<rect class="plot" x="64" y="6.2"/><text x="-1.0">10µs</text>3,-4 0.1,2.0)");
  // The decades around 2000 run from 10^3 to 10^4. 3162 is about 10^3.5 and lands halfway; values
  // outside are held at 0 or 1.
  const LogDecades decades = LogDecades::Spanning(2000, 2000);
  EXPECT_EQ(decades.low, 3);
  EXPECT_EQ(decades.high, 4);
  EXPECT_DOUBLE_EQ(decades.Position(0), 0);
  EXPECT_NEAR(decades.Position(3162), 0.5, 1e-4);
  EXPECT_DOUBLE_EQ(decades.Position(1'000'000), 1);
}

// The ticks' labels as the page writes them, from `from` to `to` ns.
std::vector<std::string> TickLabels(__int128 from, __int128 to) {
  std::vector<std::string> labels;
  // The step must come from the same range and limit as the ticks, as it sets the labels'
  // precision.
  const int64_t step = TimeTickStep(from, to, 6);
  for (__int128 tick : TimeTicks(from, to, 6)) labels.push_back(FormatLocalTime(tick, step, false));
  return labels;
}

TEST(Svg, TimeTicksFallOnRoundMomentsInLocalTime) {
  ::setenv("TZ", "IST-5:30", 1);  // half an hour off UTC: hours are round in local time, not in UTC
  ::tzset();
  const int64_t noon = int64_t{1'800'000'000} * 1'000'000'000;  // 2027-01-15 13:30:00 local
  const int64_t second = 1'000'000'000;
  struct Case {
    __int128 from, to;
    std::vector<std::string> labels;
  };
  // At most six ticks are allowed: 10.5 s would need ten at one second, so the step becomes two.
  // Ticks on either end of the range count.
  const Case cases[] = {
      {noon + 2'400'000'000, noon + 12'900'000'000, {"13:30:04", "13:30:06", "13:30:08", "13:30:10", "13:30:12"}},
      {noon, noon + 3 * second, {"13:30:00", "13:30:01", "13:30:02", "13:30:03"}},
      {noon + 1'234'567,
       noon + 1'334'567,
       {"13:30:00.001240", "13:30:00.001260", "13:30:00.001280", "13:30:00.001300", "13:30:00.001320"}},
      {noon, noon + 5 * 3600 * second, {"14:00:00", "15:00:00", "16:00:00", "17:00:00", "18:00:00"}},
      {-3 * second, 0, {"05:29:57", "05:29:58", "05:29:59", "05:30:00"}},
  };
  // A failed EXPECT carries on, so the time zone is still reset for later tests.
  for (const Case& c : cases) EXPECT_EQ(TickLabels(c.from, c.to), c.labels);
  ::setenv("TZ", "UTC", 1);
  ::tzset();
}

TEST(Svg, LinearTicksAreTheRoundestStepsThatFit) {
  struct Case {
    double low, high;
    std::size_t most;
    std::vector<double> ticks;
  };
  const Case cases[] = {
      {0, 1, 5, {0, 0.25, 0.5, 0.75, 1}},
      {-3.2, 7.9, 5, {-2, 0, 2, 4, 6}},
      {0, 10, 5, {0, 2.5, 5, 7.5, 10}},
      {618100, 1154000, 5, {700000, 800000, 900000, 1000000, 1100000}},
      {0.1, 0.35, 3, {0.1, 0.2, 0.3}},  // each exactly the double nearest its decimal
      {5, 5, 5, {5}},
  };
  for (const Case& c : cases) EXPECT_EQ(LinearTicks(c.low, c.high, c.most), c.ticks) << c.low << " " << c.high;
  // Near int64's end a few ns apart, where a multiple plus one is the same double: a few ticks, each once.
  const std::vector<double> far = LinearTicks(9e18, 9e18 + 4096, 4);
  EXPECT_FALSE(far.empty());
  EXPECT_LE(far.size(), 4u);
  EXPECT_TRUE(std::adjacent_find(far.begin(), far.end(), std::greater_equal<>()) == far.end());
  EXPECT_EQ(LinearTicks(-1e308, 1e308, 4), std::vector<double>{-1e308});  // a span beyond a double
}

}  // namespace
}  // namespace latencylog
