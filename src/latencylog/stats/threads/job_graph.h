#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "latencylog/stats/threads/workers.h"

namespace latencylog {

// Jobs, each to run once all those it comes after have run: the order the
// work must keep, said once, so that the work itself holds no lock, flag or
// count of its own. Of the jobs free to run, the one added first runs first.
class JobGraph {
 public:
  using Job = std::function<void(unsigned worker)>;
  using Id = std::size_t;

  Id Add(Job job, const std::vector<Id>& after = {});

  // Runs every job on the workers' threads, `worker` the thread's own number.
  // What the first job to throw threw is thrown here, once every thread has
  // ended; the jobs not yet started then never are.
  void Run(const Workers& workers);

 private:
  struct Node {
    Job job;
    std::size_t waitingOn = 0;
    std::vector<Id> next;  // the jobs that come after this one
  };
  std::vector<Node> nodes_;
};

}  // namespace latencylog
