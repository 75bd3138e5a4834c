#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "latencylog/stats/threads/job_graph.h"
#include "latencylog/stats/threads/ordered_work.h"

namespace latencylog {
namespace {

// A diamond of jobs per group, as the figures step builds them: each job sees
// everything it comes after done, on any number of threads; on one, the jobs
// run in the order added where nothing holds them back.
TEST(JobGraph, EachJobRunsAfterThoseItComesAfter) {
  for (const unsigned threads : {1u, 2u, 8u}) {
    constexpr std::size_t kGroups = 50;
    std::vector<std::atomic<int>> stage(kGroups * 4);
    std::vector<int> seen;
    JobGraph jobs;
    for (std::size_t g = 0; g < kGroups; ++g) {
      std::atomic<int>* at = &stage[4 * g];
      const JobGraph::Id first = jobs.Add([at](unsigned) { at[0] = 1; });
      const JobGraph::Id left = jobs.Add([at](unsigned) { at[1] = at[0] + 1; }, {first});
      const JobGraph::Id right = jobs.Add([at](unsigned) { at[2] = at[0] + 1; }, {first});
      jobs.Add([at](unsigned) { at[3] = at[1] + at[2]; }, {left, right});
    }
    if (threads == 1) {
      JobGraph ordered;
      for (int i = 0; i < 5; ++i) ordered.Add([&seen, i](unsigned) { seen.push_back(i); });
      ordered.Run(Workers(1));
      EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
    }
    jobs.Run(Workers(threads));
    for (std::size_t g = 0; g < kGroups; ++g) EXPECT_EQ(stage[4 * g + 3], 4) << threads << " threads, group " << g;
  }
}

TEST(JobGraph, WhatAJobThrowsIsThrownOnceAllHaveEnded) {
  JobGraph jobs;
  std::atomic<int> after{0};
  const JobGraph::Id failing = jobs.Add([](unsigned) { throw std::runtime_error("no room"); });
  jobs.Add([&](unsigned) { ++after; }, {failing});
  EXPECT_THROW(jobs.Run(Workers(4)), std::runtime_error);
  EXPECT_EQ(after, 0);
}

// Pieces numbered as they are taken are handed on in that order on any number
// of threads, however long each takes to work on, with no more than the
// bound in flight; a stop ends the taking.
TEST(OrderedWork, HandsOnInTheOrderTakenWithinTheBound) {
  for (const unsigned threads : {1u, 3u, 8u}) {
    struct Piece {
      uint64_t number = 0, worked = 0;
    };
    constexpr std::size_t kInFlight = 4;
    OrderedWork<Piece> work(kInFlight);
    uint64_t next = 0;
    std::vector<uint64_t> handedOn;
    std::atomic<std::size_t> inFlight{0}, most{0};
    work.Run(Workers(threads), {[&](Piece& piece, unsigned) {
                                  if (next == 1000) return false;
                                  piece.number = next++;
                                  most = std::max<std::size_t>(most, ++inFlight);
                                  return true;
                                },
                                [](Piece& piece, unsigned) {
                                  for (uint64_t i = 0; i < (piece.number * 7919) % 5000; ++i) piece.worked += i;
                                },
                                [&](Piece& piece) {
                                  --inFlight;
                                  handedOn.push_back(piece.number);
                                  if (piece.number == 900) work.Stop();
                                  return OrderedWork<Piece>::Chores{};
                                }});
    ASSERT_EQ(handedOn.size(), 901u) << threads << " threads";
    for (uint64_t i = 0; i < handedOn.size(); ++i) ASSERT_EQ(handedOn[i], i) << threads << " threads";
    EXPECT_LE(most, kInFlight);
  }
}

}  // namespace
}  // namespace latencylog
