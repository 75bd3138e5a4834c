#pragma once

#include <cstddef>
#include <functional>

namespace latencylog {

// The processors this process may run on, at least 1.
unsigned UsableProcessors();

// Threads for one run's work, the caller's own among them. Each call starts
// its threads and returns once they have all ended: a run calls a handful of
// times, so nothing waits between calls.
class Workers {
 public:
  explicit Workers(unsigned threads) : threads_(threads < 1 ? 1 : threads) {}

  unsigned threads() const { return threads_; }

  // Calls `body(worker)` once on each of the threads, worker from 0 to
  // threads() - 1, 0 on the caller's; on fewer where the system gives no
  // more, so a body must not count on the others. What the first to throw
  // threw is thrown here, once every thread has ended.
  void OnEach(const std::function<void(unsigned worker)>& body) const;

  // Calls `job(index, worker)` for every index below `count`, the lower
  // indices taken first; each job on one of the threads.
  void ForEach(std::size_t count, const std::function<void(std::size_t index, unsigned worker)>& job) const;

 private:
  unsigned threads_;
};

}  // namespace latencylog
