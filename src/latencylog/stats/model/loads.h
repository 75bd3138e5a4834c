#pragma once

// The load offered when each message was sent: how many other messages were
// sent in the width of time before it, counted for a group among the run's
// times, or for the whole run in pieces of time that may be counted at once.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "latencylog/stats/model/series.h"
#include "latencylog/stats/model/value_sort.h"

namespace latencylog {

// The load of a message without a time, or of a run too large to count it in 32 bits.
inline constexpr uint32_t kNoLoad = UINT32_MAX;

// For each message of `timeline`, the number of other times t' of `sorted`
// (the run's, ascending) with t - width < t' ≤ t, t its own time: the load
// offered when it was sent. O(n log n), and near O(n) where messages come in
// the order they were sent.
void CountLoads(const Timeline& timeline, std::span<const int64_t> sorted, int64_t width, std::vector<uint32_t>& loads);

// The same for the messages of the run itself, whose times it sorts into
// `times` where given (other groups' loads are counted among them): each
// time packed with its message's index where both fit 63 bits,
// so that passes of two pointers count them all, in pieces that may run at
// once. Lay() bounds `pieces` ranges of time of about as many messages each;
// each of as many parts of the messages is then spread into them (Spread),
// and once all are, each piece is sorted (Sort); once all are, each is
// placed among the others (Place) and counted (Count), looking back into the
// pieces before it. Where the times do not pack, Lay() sorts and counts them
// whole and leaves no piece. Any number of pieces gives the same loads and times.
class RunLoads {
 public:
  RunLoads(const Timeline& timeline, int64_t width, LatencyValues* times, std::vector<uint32_t>& loads)
      : timeline_(timeline), width_(width), times_(times), loads_(loads) {}
  std::size_t Lay(std::size_t pieces);
  void Spread(std::size_t part);
  void Sort(std::size_t piece, LatencyValues& scratch);
  void Place();
  void Count(std::size_t piece);

 private:
  // A time's piece, by its time since the earliest.
  std::size_t PieceOf(uint64_t since) const {
    return static_cast<std::size_t>(std::upper_bound(bounds_.begin(), bounds_.end(), since) - bounds_.begin());
  }
  // What part `part` spread into `piece`: into its own, the piece itself.
  LatencyValues& Share(std::size_t part, std::size_t piece) {
    return part == piece ? pieces_[piece] : shares_[part][piece];
  }
  int64_t TimeOf(int64_t packed) const {
    return static_cast<int64_t>((static_cast<uint64_t>(packed) >> indexBits_) + earliest_);
  }
  // Among all the run's times ascending, all pieces sorted: the one at
  // `index`, and how many lie at or below `time`.
  int64_t TimeAt(std::size_t index) const;
  std::size_t AtOrBelow(int64_t time) const;

  const Timeline& timeline_;
  int64_t width_;
  LatencyValues* times_;
  std::vector<uint32_t>& loads_;
  int indexBits_ = 0;
  uint64_t earliest_ = 0, span_ = 0;
  std::vector<uint64_t> bounds_;                    // each piece after the first starts above one, ascending
  std::vector<std::vector<LatencyValues>> shares_;  // of each part, what it spread into each other piece
  std::vector<LatencyValues> pieces_;
  std::vector<std::size_t> offsets_;  // of each piece among all times, and their number last
};

}  // namespace latencylog
