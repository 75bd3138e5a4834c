#pragma once

// A line on a terminal saying how far a long run has come: only once the run
// has lasted a second, rewritten about four times a second, and erased before
// anything else is written there, so that the screen ends with exactly the
// lines a run without it prints. A command makes one and hands it to the
// readers and writers, which report to it as they go.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace latencylog {

// What the line needs of the world: the time, and where it is drawn. Each
// command wires in its terminal, tests a terminal of their own.
class ProgressTerminal {
 public:
  virtual ~ProgressTerminal() = default;
  // Seconds on a clock that never steps back.
  virtual double Seconds() = 0;
  // Draws `line` over the one shown; an empty line erases it.
  virtual void Show(std::string_view line) = 0;
};

// `done` of `total` messages written of `what` ("the summary"): a call each
// time the count of messages written passes a multiple of kProgressEvery + 1.
inline constexpr uint64_t kProgressEvery = 4095;

class Progress {
 public:
  // The line of a run reading the inputs at `paths`, whose sizes as stored
  // make the whole; one whose size is not known in advance (a pipe) leaves it
  // unknown. It is drawn on `terminal`; none: not at all.
  Progress(const std::vector<std::string>& paths, ProgressTerminal* terminal);

  // `bytes` more read as stored: one clock read, and a redraw when one is due.
  void Read(std::size_t bytes);

  // Where the count of messages so far comes from, while reading; none: no count.
  void CountMessagesWith(std::function<uint64_t()> count) { messages_ = std::move(count); }

  void Writing(std::string_view what, uint64_t done, uint64_t total);

  // Clears the line, if one is shown, before another goes to the terminal.
  void Erase();

 private:
  bool Due();
  void Show(const std::string& text);

  ProgressTerminal* terminal_;
  double start_ = 0, lastDraw_ = 0;
  bool shown_ = false;
  uint64_t read_ = 0, total_ = 0;
  bool totalKnown_ = true;
  std::function<uint64_t()> messages_;
};

}  // namespace latencylog
