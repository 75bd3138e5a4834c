/*
 * Runs jobs in dependency order: each node counts the jobs it still waits on, and a finished job
 * lowers its successors' counts, queueing those that reach 0.
 */
#include "latencylog/stats/threads/job_graph.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <queue>

namespace latencylog {

JobGraph::Id JobGraph::Add(Job job, const std::vector<Id>& after) {
  const Id id = nodes_.size();
  nodes_.push_back({std::move(job), after.size(), {}});
  // An id given twice in `after` is counted twice and linked twice, so the count still reaches 0.
  for (const Id before : after) nodes_[before].next.push_back(id);
  return id;
}

void JobGraph::Run(const Workers& workers) {
  std::priority_queue<Id, std::vector<Id>, std::greater<>> ready;
  for (Id id = 0; id < nodes_.size(); ++id) {
    if (nodes_[id].waitingOn == 0) ready.push(id);
  }
  std::mutex lock;
  std::condition_variable changed;
  std::size_t running = 0;
  bool failed = false;
  workers.OnEach([&](unsigned worker) {
    std::unique_lock<std::mutex> held(lock);
    while (true) {
      // An empty queue alone ends no thread, since a job still running may free others.
      changed.wait(held, [&] { return failed || !ready.empty() || running == 0; });
      if (failed || ready.empty()) return;  // failed, or nothing left that can run
      const Id id = ready.top();
      ready.pop();
      ++running;
      held.unlock();
      try {
        nodes_[id].job(worker);
      } catch (...) {
        held.lock();
        failed = true;
        --running;
        changed.notify_all();
        throw;
      }
      held.lock();
      --running;
      for (const Id next : nodes_[id].next) {
        if (--nodes_[next].waitingOn == 0) ready.push(next);
      }
      // Wakes all, as one job may free several, or be the last and let the waiting threads return.
      changed.notify_all();
    }
  });
}

}  // namespace latencylog
