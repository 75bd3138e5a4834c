#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "latencylog/stats/threads/workers.h"

namespace latencylog {

// Pieces of work taken one after another, each worked on by the thread that
// took it, apart from the others, and handed on in the order they were taken
// by one thread at a time while the others go on: reading in turn, decoding
// on every thread, adding in input order. At most `inFlight` pieces are
// taken and not yet handed on, so that threads running ahead of a slow piece
// wait rather than pile up what they worked out. An Item is kept and reused
// from piece to piece; the steps find it as the last piece left it.
template <typename Item>
class OrderedWork {
 public:
  // Chores a hand-over leaves, for the next thread to finish a piece to do
  // outside every lock (faulting in memory the next pieces will fill, say).
  using Chores = std::vector<std::function<void()>>;
  struct Steps {
    // Fills `item` with the next piece, in turn with the other threads; false once there is none.
    std::function<bool(Item& item, unsigned worker)> take;
    std::function<void(Item& item, unsigned worker)> work;
    // One at a time, in the order taken.
    std::function<Chores(Item& item)> handOn;
  };

  explicit OrderedWork(std::size_t inFlight) : inFlight_(inFlight) {}

  // Every piece through the steps, on each of the workers' threads. What the
  // first step to throw threw is thrown here, once every thread has ended.
  void Run(const Workers& workers, const Steps& steps) {
    workers.OnEach([&](unsigned worker) {
      try {
        while (Piece(steps, worker)) {
        }
      } catch (...) {
        Stop();
        throw;
      }
    });
  }

  // From any step: nothing more is taken or handed on.
  void Stop() {
    const std::lock_guard<std::mutex> held(lock_);
    stopped_ = true;
    room_.notify_all();
  }

 private:
  // One piece taken, worked on and left to be handed on; false once there is none to take.
  bool Piece(const Steps& steps, unsigned worker) {
    std::unique_ptr<Item> item;
    {
      std::unique_lock<std::mutex> held(lock_);
      room_.wait(held, [&] { return stopped_ || exhausted_ || reserved_ < handedOn_ + inFlight_; });
      if (stopped_ || exhausted_) return false;
      ++reserved_;
      item = spare_.empty() ? std::make_unique<Item>() : std::move(spare_.back());
      if (!spare_.empty()) spare_.pop_back();
    }
    uint64_t index = 0;
    bool taken = false;
    {
      const std::lock_guard<std::mutex> taking(taking_);
      taken = !stopped_ && steps.take(*item, worker);
      if (taken) index = next_++;
    }
    if (!taken) {
      const std::lock_guard<std::mutex> held(lock_);
      exhausted_ = true;
      --reserved_;
      room_.notify_all();
      return false;
    }
    steps.work(*item, worker);
    for (const std::function<void()>& chore : Leave(index, std::move(item), steps)) chore();
    return true;
  }

  // Leaves the piece to be handed on. The thread that finds none handing on
  // hands on every piece that is next in order; each takes the chores left.
  Chores Leave(uint64_t index, std::unique_ptr<Item> item, const Steps& steps) {
    std::unique_lock<std::mutex> held(lock_);
    waiting_.emplace(index, std::move(item));
    if (!handingOn_) {
      handingOn_ = true;
      for (auto next = waiting_.find(handedOn_); next != waiting_.end(); next = waiting_.find(handedOn_)) {
        std::unique_ptr<Item> ready = std::move(next->second);
        waiting_.erase(next);
        const bool stopped = stopped_;
        held.unlock();
        Chores left = stopped ? Chores{} : steps.handOn(*ready);
        held.lock();
        chores_.insert(chores_.end(), left.begin(), left.end());
        spare_.push_back(std::move(ready));
        ++handedOn_;
        room_.notify_all();
      }
      handingOn_ = false;
    }
    return std::exchange(chores_, {});
  }

  const std::size_t inFlight_;
  std::mutex taking_;  // over next_, and each take
  uint64_t next_ = 0;  // the index of the next piece taken
  std::mutex lock_;    // over what follows
  std::condition_variable room_;
  uint64_t reserved_ = 0, handedOn_ = 0;  // pieces
  std::atomic<bool> stopped_{false};
  bool exhausted_ = false, handingOn_ = false;
  std::map<uint64_t, std::unique_ptr<Item>> waiting_;  // worked on, not yet handed on
  std::vector<std::unique_ptr<Item>> spare_;
  Chores chores_;
};

}  // namespace latencylog
