#include "latencylog/stats/read/followed_run.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "latencylog/read/followed_log.h"
#include "latencylog/read/raw_log_reader.h"

namespace latencylog {

namespace {

using Clock = std::chrono::steady_clock;

int64_t NsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
}

int64_t NowSinceEpochNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool Settled(const TimestampTable& timestamps, int64_t newestNs, int64_t graceNs) {
  if (missingTimestampNames(timestamps).Empty()) return true;
  int64_t earliest = INT64_MAX;
  for (BusinessEvent event : timestamps.Present()) earliest = std::min(earliest, *timestamps.Find(event));
  // In 128 bits: a gap of near 2^64 ns between timestamps is valid input.
  return earliest != INT64_MAX && __int128{newestNs} - earliest > graceNs;
}

// Lines read from one log before the clock is looked at again: a log far
// behind is caught up in steps, with snapshots between them when due.
constexpr int kLinesPerTurn = 1 << 16;

// The logs and what has been read of them.
class Follow {
 public:
  Follow(const std::vector<std::string>& paths, const std::function<void(std::string)>& tell, MessageFold& fold)
      : fold_(fold) {
    for (const std::string& path : paths) {
      logs_.push_back(std::make_unique<FollowedLog>(path, RawLogReader::kMaxLineBytes, tell));
    }
  }

  // A turn of reading each log: how many lines were read, or the first fault.
  Error Turn(uint64_t* lines) {
    *lines = 0;
    for (std::size_t input = 0; input < logs_.size(); ++input) {
      if (Error error = Read(input, kLinesPerTurn, lines)) return error;
    }
    return Error();
  }

  // The last lines of each log, once no more will be waited for.
  Error Drain() {
    for (std::size_t input = 0; input < logs_.size(); ++input) {
      logs_[input]->Finish();
      uint64_t lines = 0;
      do {
        lines = 0;
        if (Error error = Read(input, kLinesPerTurn, &lines)) return error;
      } while (lines > 0);
    }
    return Error();
  }

  bool Ended() const {
    return std::all_of(logs_.begin(), logs_.end(), [](const auto& log) { return log->Ended(); });
  }
  int64_t newestNs() const { return newestNs_; }

 private:
  Error Read(std::size_t input, int most, uint64_t* lines) {
    FollowedLog& log = *logs_[input];
    for (int i = 0; i < most; ++i) {
      std::string_view line;
      if (Error error = log.NextLine(&line)) return error;
      if (line.empty()) return Error();
      if (Error fault = DecodeRawLogLine(decoder_, line, log.path(), log.lineNumber(), event_)) return fault;
      if (event_.HasTsUnixNano) newestNs_ = std::max(newestNs_, event_.TsUnixNano);
      fold_.Add(event_, input);
      ++*lines;
    }
    return Error();
  }

  std::vector<std::unique_ptr<FollowedLog>> logs_;
  EventLineDecoder decoder_;
  Event event_;
  MessageFold& fold_;
  int64_t newestNs_ = INT64_MIN;
};

}  // namespace

Error SettledMessages::ForEach(const std::function<Error(const Summary&)>& visit) {
  settled_ = waiting_ = 0;
  const auto keep = [this](const TimestampTable& timestamps) {
    const bool settled = Settled(timestamps, newestNs_, graceNs_);
    ++(settled ? settled_ : waiting_);
    return settled;
  };
  return fold_.ForEachKept(keep, visit);
}

Error FollowRawLogs(const std::vector<std::string>& paths, const FollowOptions& options,
                    const volatile std::sig_atomic_t* endRequested, const std::function<void(std::string)>& tell,
                    const std::function<Error(SettledMessages&)>& snapshot, MessageFold& fold) {
  Follow follow(paths, tell, fold);
  Clock::time_point lastGrowth = Clock::now(), nextSnapshot = lastGrowth + std::chrono::nanoseconds(options.every);
  const auto ending = [&] { return endRequested != nullptr && *endRequested != 0; };
  int64_t lastCost = 0;
  while (!ending()) {
    uint64_t lines = 0;
    if (Error error = follow.Turn(&lines)) return error;
    Clock::time_point now = Clock::now();
    if (lines > 0) lastGrowth = now;
    if (follow.Ended() || (options.idle && NsBetween(lastGrowth, now) >= *options.idle)) break;
    if (now >= nextSnapshot) {
      SettledMessages settled(fold, follow.newestNs(), options.grace, NowSinceEpochNs(),
                              std::max(options.every, 5 * lastCost));
      if (Error error = snapshot(settled)) return error;
      const Clock::time_point done = Clock::now();
      lastCost = NsBetween(now, done);
      nextSnapshot = done + std::chrono::nanoseconds(std::max(options.every - lastCost, 4 * lastCost));
      continue;
    }
    if (lines > 0) continue;
    // Nothing new: look again a little later, or at the next snapshot if sooner. A signal cuts the wait short.
    const int64_t wait = std::min(kFollowPollNs, NsBetween(now, nextSnapshot));
    ::poll(nullptr, 0, static_cast<int>(std::max<int64_t>(1, (wait + 999'999) / 1'000'000)));
  }
  return follow.Drain();
}

}  // namespace latencylog
