#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "latencylog/error.h"
#include "latencylog/read/line_reader.h"

namespace latencylog {

// One raw log read while it is written: a regular file from its start and then
// whatever is appended to it; after it is replaced at its path (rotated), the
// rest of the old one, then the new one from its start; after it shrinks, again
// from its start; before it exists, nothing, until it does. A pipe, standard
// input ("-") or a compressed file is read as far as it goes. Nothing waits:
// each call takes what has come.
class FollowedLog {
 public:
  static constexpr std::string_view kStandardInputPath = "-";

  // `tell` gets what a person watching should know, one line at a time
  // ("raw log a.jsonl does not exist yet: waiting for it"). A log that grows
  // has no size to read towards, so no progress is drawn of it.
  FollowedLog(std::string path, std::size_t maxLineBytes, std::function<void(std::string)> tell);

  // The next whole line, empty once none has come yet or the log has ended. A
  // line without its line feed is not whole until Finish.
  Error NextLine(std::string_view* line);

  // Nothing more will be waited for: what a regular file holds now is all of
  // it, its last line whole without a line feed; a pipe that has not ended
  // keeps what it has not ended; a log that does not exist fails to open.
  void Finish();

  bool Ended() const { return ended_; }
  const std::string& path() const { return path_; }
  std::size_t lineNumber() const { return lines_.lineNumber(); }

 private:
  enum class State { kAbsent, kOpen, kOldOne };  // kOldOne: a rotated file, read to its end
  Error Open();

  std::string path_;
  LineReader lines_;
  std::function<void(std::string)> tell_;
  State state_ = State::kAbsent;
  bool toldAbsent_ = false;
  bool finishing_ = false;
  bool ended_ = false;
};

}  // namespace latencylog
