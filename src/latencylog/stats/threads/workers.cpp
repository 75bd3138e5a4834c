/*
 * Spreads jobs over a few threads that live for one call. ForEach hands out indices from a shared
 * counter and runs on OnEach, which starts the threads, works on the caller's own as worker 0,
 * joins the rest and rethrows the first exception.
 */
#include "latencylog/stats/threads/workers.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace latencylog {

unsigned UsableProcessors() {
  cpu_set_t set;
  // The affinity call fails where the system has more processors than cpu_set_t can hold; the
  // count below then stands in.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  return std::max(1u, std::thread::hardware_concurrency());
}

void Workers::OnEach(const std::function<void(unsigned)>& body) const {
  std::mutex lock;
  std::exception_ptr first;
  // Catches everything, since an exception leaving a thread would end the process, and one leaving
  // run(0) would skip the joins.
  const auto run = [&](unsigned worker) {
    try {
      body(worker);
    } catch (...) {
      const std::lock_guard<std::mutex> guard(lock);
      if (!first) first = std::current_exception();
    }
  };
  std::vector<std::thread> others;
  others.reserve(threads_ - 1);
  // Where the system gives no more threads, those started share the work.
  try {
    for (unsigned worker = 1; worker < threads_; ++worker) others.emplace_back(run, worker);
  } catch (const std::system_error&) {
  }
  run(0);
  for (std::thread& thread : others) thread.join();
  if (first) std::rethrow_exception(first);
}

void Workers::ForEach(std::size_t count, const std::function<void(std::size_t, unsigned)>& job) const {
  if (threads_ == 1 || count <= 1) {
    for (std::size_t index = 0; index < count; ++index) job(index, 0);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  // No more threads than jobs: 8 threads and 3 jobs use 3.
  Workers(static_cast<unsigned>(std::min<std::size_t>(threads_, count))).OnEach([&](unsigned worker) {
    try {
      for (std::size_t index; !failed && (index = next++) < count;) job(index, worker);
    } catch (...) {
      failed = true;  // the others stop at their next job
      throw;
    }
  });
}

}  // namespace latencylog
