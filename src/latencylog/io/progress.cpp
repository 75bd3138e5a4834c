/*
 * Keeps one progress line for the process in a single static state. Start resets it and sums the
 * input sizes; Read and Writing then report as work goes on, and redraw only when Due allows it.
 * Erase clears the line if one is showing.
 */
#include "latencylog/io/progress.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "latencylog/text/number_format.h"
#include "latencylog/text/quantity_text.h"

namespace latencylog::progress {

namespace {

constexpr double kQuietSeconds = 1, kRedrawSeconds = 0.25;

struct State {
  ProgressTerminal* terminal = nullptr;
  double start = 0, lastDraw = 0;
  bool shown = false;
  uint64_t read = 0, total = 0;
  bool totalKnown = true;
  std::function<uint64_t()> messages;
};

State& Line() {
  static State state;
  return state;
}

void Show(const std::string& text) {
  Line().terminal->Show(text);
  Line().shown = true;
}

// Whether a redraw is due, once the run has lasted long enough to need one.
bool Due() {
  // A true result also records the time of the draw, so the caller is expected to draw at once.
  State& state = Line();
  if (!state.terminal) return false;
  const double now = state.terminal->Seconds();
  if (now - state.start < kQuietSeconds || now - state.lastDraw < kRedrawSeconds) return false;
  state.lastDraw = now;
  return true;
}

}  // namespace

void Start(const std::vector<std::string>& paths, ProgressTerminal* terminal) {
  State& state = Line();
  // The reset also drops the message counter, so CountMessagesWith has to be called after Start.
  state = State{};
  state.terminal = terminal;
  if (terminal) state.start = terminal->Seconds();
  for (const std::string& path : paths) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      state.total += static_cast<uint64_t>(info.st_size);
    } else {
      // One such input is enough to drop the percentage and the time left for the whole run.
      state.totalKnown = false;
    }
  }
}

void Read(std::size_t bytes) {
  State& state = Line();
  state.read += bytes;
  if (!Due()) return;
  // Due has already required a second since the start, so the divisor is not zero.
  const double elapsed = state.terminal->Seconds() - state.start, rate = static_cast<double>(state.read) / elapsed;
  std::string text = "reading " + FormatSize(static_cast<double>(state.read));
  if (state.totalKnown && state.total > 0) {
    // Capped because a file that grows while being read can yield more bytes than its size at
    // Start. With 100 of 400 MB read in 2 s, this gives 25%, 50 MB/s and about 6 s left.
    const double done = std::min(1.0, static_cast<double>(state.read) / static_cast<double>(state.total));
    text += " of " + FormatSize(static_cast<double>(state.total)) + " (" + FormatPercent(done * 100, 0) + "), " +
            FormatSize(rate) + "/s";
    if (rate > 0) {
      char left[48];
      std::snprintf(left, sizeof left, ", about %.0f s left",
                    static_cast<double>(state.total - std::min(state.total, state.read)) / rate);
      text += left;
    }
  } else {
    text += ", " + FormatSize(rate) + "/s";
  }
  if (state.messages) text += " \xC2\xB7 " + CountOf(state.messages(), "message");
  Show(text);
}

void CountMessagesWith(std::function<uint64_t()> count) { Line().messages = std::move(count); }

void Writing(std::string_view what, uint64_t done, uint64_t total) {
  if (!Due() || total == 0) return;
  Show("writing " + std::string(what) + " " +
       FormatPercent(static_cast<double>(done) * 100 / static_cast<double>(total), 0));
}

void Erase() {
  State& state = Line();
  // Only Show sets `shown`, and it runs after Due has found a terminal, so the pointer is not null
  // below.
  if (!state.shown) return;
  state.terminal->Show({});
  state.shown = false;
}

}  // namespace latencylog::progress
