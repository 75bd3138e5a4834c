#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "latencylog/error.h"
#include "latencylog/summary/fold.h"

namespace latencylog {

// How a run's raw logs are followed while they are written.
struct FollowOptions {
  int64_t every = 2'000'000'000;  // ns between snapshots, at least
  int64_t grace = 5'000'000'000;  // ns after which a message's earliest timestamp settles it
  std::optional<int64_t> idle;    // ns without growth that end the follow; none: never
};

// How often the logs are looked at for more when they have nothing new.
inline constexpr int64_t kFollowPollNs = 100'000'000;

// The messages a snapshot counts: those with every required timestamp, and
// those whose earliest timestamp is older than the newest timestamp read (of
// either node) by more than the grace; the others wait.
class SettledMessages {
 public:
  SettledMessages(MessageFold& fold, int64_t newestNs, int64_t graceNs, int64_t takenNs, int64_t intervalNs)
      : fold_(fold), newestNs_(newestNs), graceNs_(graceNs), takenNs_(takenNs), intervalNs_(intervalNs) {}

  // Calls visit(summary) for each settled message, in summary order, and counts them.
  Error ForEach(const std::function<Error(const Summary&)>& visit);

  uint64_t settled() const { return settled_; }
  uint64_t waiting() const { return waiting_; }
  int64_t takenNs() const { return takenNs_; }  // when, in ns since the epoch
  // About how long until the next one: the interval, or five times what the last one cost.
  int64_t intervalNs() const { return intervalNs_; }

 private:
  MessageFold& fold_;
  int64_t newestNs_, graceNs_, takenNs_, intervalNs_;
  uint64_t settled_ = 0, waiting_ = 0;
};

// Folds the raw logs at `paths` into `fold` as they are written, and calls
// snapshot(settled) every options.every, but never sooner after one than four
// times what it cost, so that snapshots take at most about a fifth of the
// time. Returns once every log has ended, none has grown for options.idle, or
// `*endRequested` is set (by a signal); then the logs' last lines are read,
// and the fold holds what a one-shot run of the logs as they stand would.
// `tell` gets the lines a person watching should know of. A line that cannot
// be decoded ends it with that fault, as a snapshot's does.
Error FollowRawLogs(const std::vector<std::string>& paths, const FollowOptions& options,
                    const volatile std::sig_atomic_t* endRequested, const std::function<void(std::string)>& tell,
                    const std::function<Error(SettledMessages&)>& snapshot, MessageFold& fold);

}  // namespace latencylog
