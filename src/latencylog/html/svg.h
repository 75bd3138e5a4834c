#pragma once

// The SVG of the run report's charts, written one way: elements and their
// attributes (whole numbers as they are, coordinates to a tenth), the shared
// palette, a logarithmic axis of durations, and time ticks at round moments.

#include <cstdint>
#include <string_view>
#include <vector>

#include "latencylog/text/text_buffer.h"

namespace latencylog {

// The colours every chart shares; each stage's own is in kStageLatencies.
namespace palette {
inline constexpr std::string_view kInk = "#172033";    // judged lines, markers
inline constexpr std::string_view kAxis = "#60708a";   // axis labels and ticks
inline constexpr std::string_view kPlot = "#f8fafc";   // the plot's ground
inline constexpr std::string_view kFrame = "#d9dfeb";  // the plot's edge
inline constexpr std::string_view kGrid = "#e6eaf2";
inline constexpr std::string_view kAlarm = "#ef4444";   // the worst window, steps, a changed path
inline constexpr std::string_view kGap = "#f59e0b";     // the least gaps between the clocks
inline constexpr std::string_view kVolume = "#93a4c3";  // messages per window
}  // namespace palette

// One element at a time: Open, its attributes in order, then Close ("/>") or
// Enclose (content, already markup, and the end tag).
class Svg {
 public:
  explicit Svg(TextBuffer& out) : out_(out) {}

  Svg& Open(std::string_view name);
  Svg& Attribute(std::string_view key, std::string_view value);
  Svg& Attribute(std::string_view key, int64_t value);
  Svg& Attribute(std::string_view key, int value) { return Attribute(key, int64_t{value}); }
  Svg& Attribute(std::string_view key, double value);  // to a tenth
  Svg& ViewBox(int64_t width, int64_t height);         // from the origin
  void Close();
  void Enclose(std::string_view content);
  // Ends the start tag only, for content written next and the end tag after it.
  void Begin();

  // "x,y" in whole numbers, or to a tenth.
  void Coordinate(int64_t x, int64_t y);
  void Coordinate(double x, double y);

  TextBuffer& out() { return out_; }

 private:
  TextBuffer& out_;
  std::string_view element_;
};

// A polyline's points, "x,y" to a tenth, apart by spaces.
class SvgPoints {
 public:
  SvgPoints() = default;
  SvgPoints(const SvgPoints&) = delete;  // its Svg writes into its own text
  SvgPoints& operator=(const SvgPoints&) = delete;
  void Add(double x, double y) {
    if (text_.size() > 0) text_ += ' ';
    svg_.Coordinate(x, y);
  }
  std::string_view view() const { return text_.view(); }

 private:
  TextBuffer text_;
  Svg svg_{text_};
};

// A label of the vertical axis, its end at `x`, on the line at `y`: small, in the axis' colour.
template <typename Y>
void AppendAxisLabel(Svg& svg, int64_t x, Y y, std::string_view text) {
  svg.Open("text").Attribute("x", x).Attribute("y", y).Attribute("font-size", "10");
  svg.Attribute("text-anchor", "end").Attribute("fill", palette::kAxis).Enclose(text);
}

// The plot's frame: its ground and edge.
void AppendPlotFrame(Svg& svg, int64_t x, int64_t y, int64_t width, int64_t height);
void AppendPlotFrame(Svg& svg, int64_t x, double y, int64_t width, int64_t height);

// The decades 10^low to 10^high ns that a logarithmic axis spans to hold
// values from `least` to `greatest` (both above 0), at least one decade.
struct LogDecades {
  int low = 0, high = 1;
  static LogDecades Spanning(int64_t least, int64_t greatest);
  // Where `ns` lies from the bottom (0) to the top (1), held to the axis; at or below 0 ns: the bottom.
  double Position(int64_t ns) const;
  // Where 10^exponent ns lies, for a decade's tick: the top decades lie beyond int64.
  double DecadePosition(int exponent) const { return static_cast<double>(exponent - low) / (high - low); }
};

// The values from `low` to `high` at which a linear axis is labelled: every
// whole multiple of the roundest step, 1, 2, 2.5 or 5 × 10^k, that gives at
// most `most` of them; `low` alone where the span is none.
std::vector<double> LinearTicks(double low, double high, std::size_t most);

// The moments from `from` to `to` (ns since the epoch, beyond int64 too) at which a time axis
// is labelled: every whole multiple in local time of the roundest step, of
// 1, 2 or 5 × 10^k ns below a second, and of seconds, minutes, hours or days
// that people count in above, that gives at least two and at most `most`.
std::vector<__int128> TimeTicks(__int128 from, __int128 to, std::size_t most);
// The step between those ticks, to write them with the decimals it needs.
int64_t TimeTickStep(__int128 from, __int128 to, std::size_t most);

}  // namespace latencylog
