#pragma once

// The process a run lives in, behind one seam that the commands own: they
// make the progress line and the registry of temporary outputs, catch the
// signals that would end the run, and hand this down. The library keeps no
// state of the process of its own; without either part (as in tests), a run
// draws no line and leaves its removal on a signal to no one.

#include <climits>
#include <csignal>
#include <string>

#include "latencylog/io/progress.h"

namespace latencylog {

// The temporary outputs not yet put in place, for a handler of an ending
// signal: fixed slots it reads without allocating or locking. More outputs
// open at once than slots would leave the rest behind on a signal; the
// commands have at most two.
class TemporaryFiles {
 public:
  void Remember(const std::string& path);
  void Forget(const std::string& path);
  // Removes each one remembered; safe in a signal handler.
  void RemoveAll() const;

 private:
  static constexpr int kSlots = 8;
  char paths_[kSlots][PATH_MAX] = {};
  volatile sig_atomic_t used_[kSlots] = {};
};

struct Process {
  Progress* progress = nullptr;
  TemporaryFiles* temporaries = nullptr;
};

}  // namespace latencylog
