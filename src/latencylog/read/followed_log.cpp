#include "latencylog/read/followed_log.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

namespace latencylog {

namespace {

constexpr std::string_view kKind = "raw log";

}  // namespace

FollowedLog::FollowedLog(std::string path, std::size_t maxLineBytes, std::function<void(std::string)> tell)
    : path_(std::move(path)), lines_(maxLineBytes, nullptr), tell_(std::move(tell)) {}

Error FollowedLog::Open() {
  using Reading = LineReader::Reading;
  struct stat info {};
  const bool standardInput = path_ == kStandardInputPath;
  // Once nothing more is waited for, a log that never came fails as a one-shot run's would.
  if (!standardInput && !finishing_ && ::stat(path_.c_str(), &info) != 0 && errno == ENOENT) {
    if (!toldAbsent_) tell_(std::string(kKind) + " " + path_ + " does not exist yet: waiting for it");
    toldAbsent_ = true;
    return Error();
  }
  Error error = standardInput ? lines_.OpenStandardInput(kKind, Reading::kFollowed)
                              : lines_.Open(path_, kKind, Reading::kFollowed);
  if (error) return error;
  state_ = State::kOpen;
  if (finishing_) lines_.StopGrowing();
  return Error();
}

Error FollowedLog::NextLine(std::string_view* line) {
  *line = {};
  while (!ended_) {
    if (state_ == State::kAbsent) {
      if (Error error = Open()) return error;
      if (state_ == State::kAbsent) break;
    }
    if (Error error = lines_.Next(line)) return error;
    if (!line->empty()) return Error();
    if (lines_.Ended()) {
      // The old file of a rotation read to its end: the new one from its start.
      if (state_ == State::kOldOne) {
        state_ = State::kAbsent;
        continue;
      }
      ended_ = true;
      break;
    }
    if (state_ != State::kOpen || finishing_) break;
    switch (lines_.ChangeOfFile()) {
      case LineReader::Change::kNone: return Error();
      case LineReader::Change::kShrunk:
        // The fold keeps each event's earliest time, so the lines read again change nothing.
        tell_(std::string(kKind) + " " + path_ +
              " is shorter than what was read of it: reading it again from its start");
        if (Error error = lines_.Open(path_, kKind, LineReader::Reading::kFollowed)) return error;
        break;
      case LineReader::Change::kReplaced:
        lines_.StopGrowing();
        state_ = State::kOldOne;
        break;
    }
  }
  return Error();
}

void FollowedLog::Finish() {
  finishing_ = true;
  lines_.StopGrowing();
}

}  // namespace latencylog
