#include "latencylog/io/progress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "latencylog/text/number_format.h"

namespace latencylog::progress {

namespace {

constexpr double kQuietSeconds = 1, kRedrawSeconds = 0.25;

struct State {
  bool terminal = false;
  double start = 0, lastDraw = 0;
  bool shown = false;
  uint64_t read = 0, total = 0;
  bool totalKnown = true;
  std::function<uint64_t()> messages;
};

State& Now() {
  static State state;
  return state;
}

double Seconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// "3.1 GB", "310 MB", "12 kB": bytes as people read sizes.
std::string Size(double bytes) {
  static constexpr const char* kUnits[] = {"B", "kB", "MB", "GB", "TB"};
  int unit = 0;
  while (bytes >= 1000 && unit < 4) bytes /= 1000, ++unit;
  char text[32];
  std::snprintf(text, sizeof text, bytes < 10 && unit > 0 ? "%.1f %s" : "%.0f %s", bytes, kUnits[unit]);
  return text;
}

void Show(const std::string& text) {
  State& state = Now();
  const std::string line = "\r" + text + "\x1b[K";
  if (::write(STDERR_FILENO, line.data(), line.size()) < 0) state.terminal = false;
  state.shown = true;
}

// Whether a redraw is due, once the run has lasted long enough to need one.
bool Due() {
  State& state = Now();
  if (!state.terminal) return false;
  const double now = Seconds();
  if (now - state.start < kQuietSeconds || now - state.lastDraw < kRedrawSeconds) return false;
  state.lastDraw = now;
  return true;
}

}  // namespace

void Start(const std::vector<std::string>& paths) {
  State& state = Now();
  state = State{};
  state.terminal = ::isatty(STDERR_FILENO) == 1;
  state.start = Seconds();
  for (const std::string& path : paths) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      state.total += static_cast<uint64_t>(info.st_size);
    } else {
      state.totalKnown = false;
    }
  }
}

void Read(std::size_t bytes) {
  State& state = Now();
  state.read += bytes;
  if (!Due()) return;
  const double elapsed = Seconds() - state.start, rate = static_cast<double>(state.read) / elapsed;
  std::string text = "reading " + Size(static_cast<double>(state.read));
  if (state.totalKnown && state.total > 0) {
    const double done = std::min(1.0, static_cast<double>(state.read) / static_cast<double>(state.total));
    char percent[16];
    std::snprintf(percent, sizeof percent, " (%.0f%%)", done * 100);
    text += " of " + Size(static_cast<double>(state.total)) + percent + ", " + Size(rate) + "/s";
    if (rate > 0) {
      char left[48];
      std::snprintf(left, sizeof left, ", about %.0f s left",
                    static_cast<double>(state.total - std::min(state.total, state.read)) / rate);
      text += left;
    }
  } else {
    text += ", " + Size(rate) + "/s";
  }
  if (state.messages) text += " \xC2\xB7 " + FormatCount(state.messages()) + " messages";
  Show(text);
}

void CountMessagesWith(std::function<uint64_t()> count) { Now().messages = std::move(count); }

void Writing(std::string_view what, uint64_t done, uint64_t total) {
  if (!Due() || total == 0) return;
  char percent[16];
  std::snprintf(percent, sizeof percent, " %.0f%%", static_cast<double>(done) * 100 / static_cast<double>(total));
  Show("writing " + std::string(what) + percent);
}

void Erase() {
  State& state = Now();
  if (!state.shown) return;
  if (::write(STDERR_FILENO, "\r\x1b[K", 4) < 0) state.terminal = false;
  state.shown = false;
}

}  // namespace latencylog::progress
