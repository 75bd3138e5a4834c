/*
 * Counts, for each timed message, the other messages whose times lie less than a width before its
 * own or equal it. CountLoads does so in one pass against times already sorted. RunLoads cuts the
 * time range into pieces: Lay picks the bounds, Spread deals the messages out, Sort orders each
 * piece, Place numbers the pieces' entries as one sequence, and Count fills loads_. Each of these
 * steps must be done for all parts or pieces before the next begins, as Sort gathers from every
 * part and Count looks back into earlier pieces. Where Lay returns 0, it has counted everything
 * itself.
 */
#include "latencylog/stats/model/loads.h"

#include <algorithm>
#include <bit>

namespace latencylog {

// `sorted` must hold the time of every timed message and `width` be above 0: each message finds
// itself in its window and is taken off again. Untimed messages keep kNoLoad.
void CountLoads(const Timeline& timeline, std::span<const int64_t> sorted, int64_t width,
                std::vector<uint32_t>& loads) {
  loads.assign(timeline.size(), kNoLoad);
  const std::size_t n = sorted.size();
  // A count could otherwise reach kNoLoad and read as none.
  if (n >= kNoLoad) return;
  // The first time above `time`, searched outwards from `hint`, where the last
  // message's was: one step on where messages come in order.
  const auto above = [&](std::size_t hint, int64_t time) {
    if (hint < n && sorted[hint] <= time && (hint + 1 == n || sorted[hint + 1] > time)) return hint + 1;
    if (hint == n ? n == 0 || sorted[n - 1] <= time : sorted[hint] > time && (hint == 0 || sorted[hint - 1] <= time)) {
      return hint;
    }
    std::size_t low = 0, high = 0, step = 1;
    if (hint < n && sorted[hint] <= time) {
      // The step doubles while the time it lands on is not above `time`, so all before `low` is at
      // or below it and the search that follows is confined to the last step.
      for (low = hint + 1; low + step - 1 < n && sorted[low + step - 1] <= time; step *= 2) low += step;
      high = std::min(n, low + step - 1);
    } else {
      for (high = hint; high >= step && sorted[high - step] > time; step *= 2) high -= step;
      low = high >= step ? high - step + 1 : 0;
    }
    return static_cast<std::size_t>(std::upper_bound(sorted.begin() + static_cast<std::ptrdiff_t>(low),
                                                     sorted.begin() + static_cast<std::ptrdiff_t>(high), time) -
                                    sorted.begin());
  };
  std::size_t through = 0, after = 0;
  for (std::size_t i = 0; i < timeline.size(); ++i) {
    if (!(timeline.FlagsOf(i) & Timeline::kTimed)) continue;
    const int64_t time = timeline.TimeOf(i);
    through = above(through, time);
    int64_t from;
    // Nothing lies at or below time - width where that is below INT64_MIN.
    after = __builtin_sub_overflow(time, width, &from) ? 0 : above(after, from);
    // With times 10, 20, 20, 35 and width 15, a message at 20 gets 3 - 0 - 1 = 2; the one at 35
    // gets 4 - 3 - 1 = 0, as a time exactly a width earlier is out.
    loads[i] = static_cast<uint32_t>(through - after - 1);
  }
}

std::size_t RunLoads::Lay(std::size_t pieces) {
  if (times_) times_->clear();
  pieces_.clear();
  bounds_.clear();
  loads_.assign(timeline_.size(), kNoLoad);
  const std::optional<TimeRange>& range = timeline_.range();
  indexBits_ = static_cast<int>(std::bit_width(timeline_.size()));
  if (range)
    earliest_ = static_cast<uint64_t>(range->earliest), span_ = static_cast<uint64_t>(range->latest) - earliest_;
  // The packed number must stay below 2^63: a set sign bit would sort late times first.
  if (!range || timeline_.size() >= kNoLoad || static_cast<int>(std::bit_width(span_)) + indexBits_ > 63) {
    // Too far apart to pack with their messages' indices: sorted and counted here, whole.
    LatencyValues own, scratch;
    LatencyValues& times = times_ ? *times_ : own;
    for (std::size_t i = 0; i < timeline_.size(); ++i) {
      if (timeline_.FlagsOf(i) & Timeline::kTimed) times.push_back(timeline_.TimeOf(i));
    }
    SortValues(times, scratch);
    CountLoads(timeline_, times, width_, loads_);
    return 0;
  }
  // The bounds from a sample of the times, so that the pieces hold about as many each.
  constexpr std::size_t kSampledPerPiece = 64;
  const std::size_t stride = std::max<std::size_t>(1, timeline_.size() / (pieces * kSampledPerPiece));
  std::vector<uint64_t> sample;
  for (std::size_t i = 0; i < timeline_.size(); i += stride) {
    if (timeline_.FlagsOf(i) & Timeline::kTimed)
      sample.push_back(static_cast<uint64_t>(timeline_.TimeOf(i)) - earliest_);
  }
  std::sort(sample.begin(), sample.end());
  // Many equal times can repeat a bound, which leaves a piece empty; the later steps allow for
  // that.
  for (std::size_t p = 1; p < pieces && !sample.empty(); ++p) bounds_.push_back(sample[p * sample.size() / pieces]);
  pieces_.resize(bounds_.size() + 1);
  shares_.assign(pieces_.size(), std::vector<LatencyValues>(pieces_.size()));
  return pieces_.size();
}

void RunLoads::Spread(std::size_t part) {
  const std::size_t parts = pieces_.size(), n = timeline_.size();
  const std::size_t from = n * part / parts, to = n * (part + 1) / parts;
  // A quarter above an even share: 1,000 messages over 8 pieces reserve 156 each, not 125.
  for (std::size_t piece = 0; piece < parts; ++piece) Share(part, piece).reserve((to - from) * 5 / (4 * parts));
  for (std::size_t i = from; i < to; ++i) {
    if (!(timeline_.FlagsOf(i) & Timeline::kTimed)) continue;
    const uint64_t since = static_cast<uint64_t>(timeline_.TimeOf(i)) - earliest_;
    // Time above, index below: with 3 index bits, time 6 of message 5 packs to 53, and 53 & 7
    // gives the 5 back.
    Share(part, PieceOf(since)).push_back(static_cast<int64_t>(since << indexBits_ | i));
  }
}

void RunLoads::Sort(std::size_t piece, LatencyValues& scratch) {
  LatencyValues& laid = pieces_[piece];
  std::size_t size = 0;
  for (std::size_t part = 0; part < pieces_.size(); ++part) size += Share(part, piece).size();
  laid.reserve(size);
  for (std::size_t part = 0; part < pieces_.size(); ++part) {
    if (part == piece) continue;
    laid.insert(laid.end(), shares_[part][piece].begin(), shares_[part][piece].end());
    shares_[part][piece] = {};
  }
  // By their times alone: equal ones count alike whatever their indices' order.
  SortKeys(laid, scratch, indexBits_, static_cast<int>(std::bit_width(span_)));
}

// Sizes 3, 0, 4 give offsets 0, 3, 3, 7, the last being the total.
void RunLoads::Place() {
  offsets_.assign(pieces_.size() + 1, 0);
  for (std::size_t p = 0; p < pieces_.size(); ++p) offsets_[p + 1] = offsets_[p] + pieces_[p].size();
  if (times_) times_->resize(offsets_.back());
}

// `index` must be below the total. The last offset not above it is taken, which passes over empty
// pieces.
int64_t RunLoads::TimeAt(std::size_t index) const {
  const auto piece =
      static_cast<std::size_t>(std::upper_bound(offsets_.begin(), offsets_.end(), index) - offsets_.begin()) - 1;
  return TimeOf(pieces_[piece][index - offsets_[piece]]);
}

std::size_t RunLoads::AtOrBelow(int64_t time) const {
  if (time < static_cast<int64_t>(earliest_)) return 0;
  const uint64_t since = static_cast<uint64_t>(time) - earliest_;
  // This also keeps since + 1 within the span, so the shift below cannot overflow.
  if (since >= span_) return offsets_.back();
  const std::size_t piece = PieceOf(since);
  const LatencyValues& in = pieces_[piece];
  // The first packed value of a later time: all of this time's indices lie below it.
  const auto beyond = static_cast<int64_t>((since + 1) << indexBits_);
  // Equal times share a piece, so earlier pieces count whole and later ones not at all.
  return offsets_[piece] + static_cast<std::size_t>(std::lower_bound(in.begin(), in.end(), beyond) - in.begin());
}

void RunLoads::Count(std::size_t piece) {
  const LatencyValues& in = pieces_[piece];
  const uint64_t mask = (uint64_t{1} << indexBits_) - 1;
  // `through` counts within the piece and needs `first` added; `after` is already an index into
  // the whole run, as a window may begin pieces earlier.
  const std::size_t n = in.size(), first = offsets_[piece];
  std::size_t after = 0;
  bool found = false;
  for (std::size_t at = 0, through = 0; at < n; ++at) {
    const int64_t time = TimeOf(in[at]);
    while (through < n && TimeOf(in[through]) <= time) ++through;
    int64_t from;
    // Nothing lies at or below time - width where that is below INT64_MIN.
    if (!__builtin_sub_overflow(time, width_, &from)) {
      // The first found by a search, the rest by walking on: `from` only rises.
      if (!found) after = AtOrBelow(from), found = true;
      while (TimeAt(after) <= from) ++after;
    }
    loads_[static_cast<uint64_t>(in[at]) & mask] = static_cast<uint32_t>(first + through - after - 1);
  }
  if (times_) {
    for (std::size_t at = 0; at < n; ++at) (*times_)[first + at] = TimeOf(in[at]);
  }
}

}  // namespace latencylog
