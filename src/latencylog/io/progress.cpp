/*
 * Turns counts of bytes and messages into a progress line. Read and Writing both ask Due, which
 * paces redraws by the terminal's clock and refuses them without a terminal; Show then draws and
 * sets shown_, which Erase consults. The constructor sums the file sizes that Read measures its
 * share against.
 */
#include "latencylog/io/progress.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "latencylog/text/number_format.h"
#include "latencylog/text/quantity_text.h"

namespace latencylog {

namespace {

constexpr double kQuietSeconds = 1, kRedrawSeconds = 0.25;

}  // namespace

Progress::Progress(const std::vector<std::string>& paths, ProgressTerminal* terminal) : terminal_(terminal) {
  if (terminal_) start_ = terminal_->Seconds();
  for (const std::string& path : paths) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      total_ += static_cast<uint64_t>(info.st_size);
    } else {
      // One such input costs the whole run its percentage and time left.
      totalKnown_ = false;
    }
  }
}

void Progress::Show(const std::string& text) {
  terminal_->Show(text);
  shown_ = true;
}

// Whether a redraw is due, once the run has lasted long enough to need one.
bool Progress::Due() {
  if (!terminal_) return false;
  const double now = terminal_->Seconds();
  if (now - start_ < kQuietSeconds || now - lastDraw_ < kRedrawSeconds) return false;
  lastDraw_ = now;
  return true;
}

void Progress::Read(std::size_t bytes) {
  read_ += bytes;
  if (!Due()) return;
  // Due has let at least a second pass since start_, so this never divides by zero.
  const double elapsed = terminal_->Seconds() - start_, rate = static_cast<double>(read_) / elapsed;
  std::string text = "reading " + FormatSize(static_cast<double>(read_));
  if (totalKnown_ && total_ > 0) {
    const double done = std::min(1.0, static_cast<double>(read_) / static_cast<double>(total_));
    text += " of " + FormatSize(static_cast<double>(total_)) + " (" + FormatPercent(done * 100, 0) + "), " +
            FormatSize(rate) + "/s";
    if (rate > 0) {
      // With 50 MB of 200 read in 2 s, the rate is 25 MB/s and 6 s are left; min keeps the
      // unsigned difference from wrapping when more than total_ is read.
      text += ", about " + FixedText(static_cast<double>(total_ - std::min(total_, read_)) / rate, 0) + " s left";
    }
  } else {
    text += ", " + FormatSize(rate) + "/s";
  }
  if (messages_) text += " \xC2\xB7 " + CountOf(messages_(), "message");
  Show(text);
}

void Progress::Writing(std::string_view what, uint64_t done, uint64_t total) {
  if (!Due() || total == 0) return;
  Show("writing " + std::string(what) + " " +
       FormatPercent(static_cast<double>(done) * 100 / static_cast<double>(total), 0));
}

void Progress::Erase() {
  // Without a terminal nothing was ever shown, so terminal_ is not touched below.
  if (!shown_) return;
  terminal_->Show({});
  shown_ = false;
}

}  // namespace latencylog
