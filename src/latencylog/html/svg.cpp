/*
 * Writes SVG elements into a text buffer and works out where values and ticks lie on an axis. An
 * element runs from Open through its attributes to one of Close, Begin or Enclose, with no check
 * of that order. LogDecades turns durations into fractions of an axis, while LinearTicks and
 * TimeTickStep try steps from fine to coarse until few enough ticks remain.
 */
#include "latencylog/html/svg.h"

#include <time.h>

#include <algorithm>
#include <cmath>

#include "latencylog/text/number_format.h"

namespace latencylog {

Svg& Svg::Open(std::string_view name) {
  // Only a view is kept for Enclose's end tag, so the name must outlive that call; an element
  // opened in between would replace it.
  element_ = name;
  out_ += '<';
  out_ += name;
  return *this;
}

// The value is written without escaping, so it must already suit a double-quoted attribute.
Svg& Svg::Attribute(std::string_view key, std::string_view value) {
  out_ += ' ';
  out_ += key;
  out_ += "=\"";
  out_ += value;
  out_ += '"';
  return *this;
}

Svg& Svg::Attribute(std::string_view key, int64_t value) {
  char digits[kMaxDecimalBytes];
  return Attribute(key, std::string_view(digits, static_cast<std::size_t>(WriteDecimal(digits, value) - digits)));
}

Svg& Svg::Attribute(std::string_view key, double value) {
  char digits[MaxFixedBytes(1)];
  return Attribute(key, std::string_view(digits, static_cast<std::size_t>(WriteFixed(digits, value, 1) - digits)));
}

Svg& Svg::ViewBox(int64_t width, int64_t height) {
  out_ += " viewBox=\"0 0 ";
  AppendDecimal(out_, width);
  out_ += ' ';
  AppendDecimal(out_, height);
  out_ += '"';
  return *this;
}

void Svg::Close() { out_ += "/>"; }

void Svg::Begin() { out_ += '>'; }

void Svg::Enclose(std::string_view content) {
  out_ += '>';
  out_ += content;
  out_ += "</";
  out_ += element_;
  out_ += '>';
}

void Svg::Coordinate(int64_t x, int64_t y) {
  AppendDecimal(out_, x);
  out_ += ',';
  AppendDecimal(out_, y);
}

void Svg::Coordinate(double x, double y) {
  AppendFixed(out_, x, 1);
  out_ += ',';
  AppendFixed(out_, y, 1);
}

namespace {

// The type of y picks the Attribute overload: whole numbers stay whole, doubles are written to a
// tenth.
template <typename Y>
void AppendFrame(Svg& svg, int64_t x, Y y, int64_t width, int64_t height) {
  svg.Open("rect").Attribute("class", "plot").Attribute("x", x).Attribute("y", y).Attribute("width", width);
  svg.Attribute("height", height).Attribute("fill", palette::kPlot).Attribute("stroke", palette::kFrame).Close();
}

}  // namespace

void AppendPlotFrame(Svg& svg, int64_t x, int64_t y, int64_t width, int64_t height) {
  AppendFrame(svg, x, y, width, height);
}

void AppendPlotFrame(Svg& svg, int64_t x, double y, int64_t width, int64_t height) {
  AppendFrame(svg, x, y, width, height);
}

// From 1500 to 2,000,000 ns gives decades 3 to 7. When both are 1000 the logarithms round to 3 and
// 3, and the minimum of low + 1 makes it 3 to 4, which keeps Position from dividing by zero.
LogDecades LogDecades::Spanning(int64_t least, int64_t greatest) {
  const int low = static_cast<int>(std::floor(std::log10(static_cast<double>(least))));
  return {low, std::max(low + 1, static_cast<int>(std::ceil(std::log10(static_cast<double>(greatest)))))};
}

double LogDecades::Position(int64_t ns) const {
  if (ns <= 0) return 0;
  return std::clamp((std::log10(static_cast<double>(ns)) - low) / (high - low), 0.0, 1.0);
}

namespace {

constexpr int64_t kSecond = 1'000'000'000, kMinute = 60 * kSecond, kHour = 60 * kMinute, kDay = 24 * kHour;

// The steps a time axis may take, roundest last among those of a size.
std::vector<int64_t> TimeSteps() {
  std::vector<int64_t> steps;
  for (int64_t scale = 1; scale < kSecond; scale *= 10) {
    for (int64_t step : {1, 2, 5}) steps.push_back(step * scale);
  }
  for (int64_t seconds : {1, 2, 5, 10, 15, 30}) steps.push_back(seconds * kSecond);
  for (int64_t minutes : {1, 2, 5, 10, 15, 30}) steps.push_back(minutes * kMinute);
  for (int64_t hours : {1, 2, 3, 6, 12}) steps.push_back(hours * kHour);
  // The bound stops at 10,000 days, whose largest step, 50,000 days, still fits int64 in ns; the
  // next power of ten would overflow.
  for (int64_t days = 1; days < INT64_MAX / kDay / 10; days *= 10) {
    for (int64_t step : {1, 2, 5}) steps.push_back(step * days * kDay);
  }
  return steps;
}

// Local time less UTC at `time`, in ns.
int64_t LocalOffset(__int128 time) {
  // Clamped while still 128 bits wide, as narrowing first could wrap a far moment to an unrelated
  // one.
  const time_t seconds = static_cast<time_t>(std::clamp<__int128>(time, INT64_MIN, INT64_MAX) / kSecond);
  tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return 0;
  return static_cast<int64_t>(local.tm_gmtoff) * kSecond;
}

// The first multiple of `step` in local time at or after `from`.
__int128 FirstTick(__int128 from, int64_t step, int64_t offset) {
  const __int128 local = from + offset;
  // Division truncates toward zero: with step 5, local 7 gives 5 and needs one more step to reach
  // 10, while -7 gives -5, already at or after it.
  __int128 first = local / step * step;
  if (first < local) first += step;
  return first - offset;
}

}  // namespace

std::vector<double> LinearTicks(double low, double high, std::size_t most) {
  // Where the span is none, beyond a double, or too fine for a power of ten to step it.
  const double span = high - low;
  // Written as a negation so that a NaN span, which fails every comparison, also ends here.
  if (!(span > 1e-290) || !std::isfinite(span)) return {low};
  // Each tick i × m × 10^k made from whole numbers, so that 0.3 is 0.3 and not 0.30000000000000004.
  const auto tick = [](double multiple, double m, int k) {
    return k >= 0 ? multiple * m * std::pow(10.0, k) : multiple * m / std::pow(10.0, -k);
  };
  // Starts a power of ten below the estimate and coarsens until the ticks fit. For 0 to 10 with at
  // most 5, k starts at -1; step 1 gives 11 ticks, 2 gives 6, and 2.5 gives 0, 2.5, 5, 7.5 and 10.
  for (int k = static_cast<int>(std::floor(std::log10(span / static_cast<double>(most)))) - 1;; ++k) {
    for (const double m : {1.0, 2.0, 2.5, 5.0}) {
      const double step = tick(1, m, k);
      const double first = std::ceil(low / step), last = std::floor(high / step);
      if (last - first + 1 > static_cast<double>(most)) continue;
      // Counted, not stepped: beyond 2^53 a multiple plus one is the same double.
      std::vector<double> ticks;
      for (int i = 0; i <= static_cast<int>(last - first); ++i) ticks.push_back(tick(first + i, m, k));
      // Where the step is finer than doubles can tell apart at this size, neighbouring ticks come
      // out equal and are merged.
      ticks.erase(std::unique(ticks.begin(), ticks.end()), ticks.end());
      return ticks;
    }
  }
}

// Steps are tried in ascending order, so the first that fits is the finest. In UTC, 0 to 10 s with
// at most 5 ticks rejects 2 s (6 ticks) and takes 5 s (3 ticks). If none fits, the largest is
// returned.
int64_t TimeTickStep(__int128 from, __int128 to, std::size_t most) {
  const int64_t offset = LocalOffset(from);
  for (int64_t step : TimeSteps()) {
    const __int128 first = FirstTick(from, step, offset);
    const __int128 count = first > to ? 0 : (to - first) / step + 1;
    if (count <= static_cast<__int128>(most)) return step;
  }
  return TimeSteps().back();
}

std::vector<__int128> TimeTicks(__int128 from, __int128 to, std::size_t most) {
  const int64_t step = TimeTickStep(from, to, most);
  std::vector<__int128> ticks;
  // Uses the offset at `from`, as TimeTickStep does, so the ticks are the ones it counted.
  for (__int128 tick = FirstTick(from, step, LocalOffset(from)); tick <= to; tick += step) ticks.push_back(tick);
  return ticks;
}

}  // namespace latencylog
