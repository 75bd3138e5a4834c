#include "latencylog/stats/model/tail.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <tuple>

#include "latencylog/stats/model/confidence.h"
#include "latencylog/stats/model/student_t.h"

namespace latencylog {

namespace {

constexpr std::size_t kNone = SIZE_MAX;

// A signed 256-bit integer in two's complement: room for n·Σxy - Σx·Σy of
// sums that fill 128 bits.
struct Wide {
  unsigned __int128 high = 0, low = 0;
};

// Inverts and adds one; the one carries into the high half only where the low half wraps to 0. So
// 1 becomes all ones in both halves, and 0 stays 0.
Wide Negated(Wide v) {
  v.low = ~v.low + 1;
  v.high = ~v.high + (v.low == 0 ? 1 : 0);
  return v;
}

Wide Product(__int128 a, __int128 b) {
  const bool negative = (a < 0) != (b < 0);
  // Negated as unsigned, since the magnitude of the least __int128 has no signed counterpart.
  const unsigned __int128 ua = a < 0 ? -static_cast<unsigned __int128>(a) : static_cast<unsigned __int128>(a);
  const unsigned __int128 ub = b < 0 ? -static_cast<unsigned __int128>(b) : static_cast<unsigned __int128>(b);
  const unsigned __int128 a0 = static_cast<uint64_t>(ua), a1 = ua >> 64;
  const unsigned __int128 b0 = static_cast<uint64_t>(ub), b1 = ub >> 64;
  Wide product{a1 * b1, a0 * b0};
  // Each cross product straddles the halves: its lower 64 bits go to the top of `low`, the rest to
  // `high`. A sum smaller than what was just added has wrapped, which is the carry.
  for (const unsigned __int128 middle : {a0 * b1, a1 * b0}) {
    const unsigned __int128 shifted = middle << 64;
    product.low += shifted;
    product.high += (middle >> 64) + (product.low < shifted ? 1 : 0);
  }
  return negative ? Negated(product) : product;
}

Wide Difference(Wide a, Wide b) {
  Wide difference{a.high - b.high, a.low - b.low};
  // The low halves' subtraction wrapped, so it borrows one from the high half.
  if (a.low < b.low) --difference.high;
  return difference;
}

long double ToLongDouble(Wide v) {
  const bool negative = (v.high >> 127) != 0;
  // Both halves are unsigned, so the magnitude is converted and the sign put back afterwards.
  if (negative) v = Negated(v);
  const long double magnitude = std::ldexp(static_cast<long double>(v.high), 128) + static_cast<long double>(v.low);
  return negative ? -magnitude : magnitude;
}

// n·Σab - Σa·Σb, exactly, then rounded once: n² times the covariance.
long double Centered(uint64_t n, __int128 a, __int128 b, __int128 ab) {
  return ToLongDouble(Difference(Product(static_cast<__int128>(n), ab), Product(a, b)));
}

const Percentile kMedian{"50", 50, 0};
const Percentile kP99{"99", 99, 0};
const Percentile kP1{"1", 1, 0};

// Where each attribute's counts start in one array of them.
struct CountLayout {
  // Running totals: attribute a owns the slots from start[a] up to start[a + 1], and the last
  // entry is the total. With 3 types and 2 routes, routes start at 3 and size classes at 5.
  std::array<std::size_t, kTailAttributeNames.size() + 1> start{};
  explicit CountLayout(const TailMessages& messages) {
    // The order must be that of TailAttribute's enumerators, which Slot uses as indices, and that
    // of the array ValuesOf returns.
    const std::array<std::size_t, kTailAttributeNames.size()> sizes = {messages.types, messages.routes, kPowerClasses,
                                                                       messages.windowCount, kPowerClasses};
    for (std::size_t a = 0; a < sizes.size(); ++a) start[a + 1] = start[a] + sizes[a];
  }
  std::size_t Slot(TailAttribute attribute, std::size_t value) const {
    return start[static_cast<std::size_t>(attribute)] + value;
  }
};

// A message's value of each attribute, kNone where it has none.
std::array<std::size_t, kTailAttributeNames.size()> ValuesOf(const TailMessages& messages, std::size_t i) {
  const MessageTraits& traits = messages.traits.traits[i];
  const uint32_t window = messages.windows.empty() ? WindowAssignment::kUntimed : messages.windows[i];
  const uint32_t load = messages.loads[i];
  return {messages.kindTypes[traits.Kind()], messages.kindRoutes[traits.Kind()],
          traits.Sized() ? PowerClassOf(messages.traits.SizeOf(i)) : kNone,
          window == WindowAssignment::kUntimed ? kNone : std::size_t{window},
          load == kNoLoad ? kNone : PowerClassOf(load)};
}

// The value in `slot` of attribute `a`, against the tail's share of all values; judged as `probability`.
TailExplanation ValueInSlot(const CountLayout& layout, std::size_t a, std::size_t slot, std::span<const uint64_t> n,
                            std::span<const uint64_t> t, double share, double probability) {
  const double expected = static_cast<double>(n[slot]) * share;
  const double lift = (static_cast<double>(t[slot]) / static_cast<double>(n[slot])) / share;
  return {static_cast<TailAttribute>(a), slot - layout.start[a], n[slot], t[slot], expected, lift, probability};
}

std::vector<TailExplanation> Explanations(const CountLayout& layout, std::span<const uint64_t> n,
                                          std::span<const uint64_t> t, uint64_t values, uint64_t tail, double alpha,
                                          uint64_t* tested) {
  *tested = static_cast<uint64_t>(std::count_if(n.begin(), n.end(), [](uint64_t count) { return count > 0; }));
  std::vector<TailExplanation> found;
  if (tail == 0) return found;
  const double share = static_cast<double>(tail) / static_cast<double>(values);
  const double bound = alpha / static_cast<double>(*tested);
  for (std::size_t a = 0; a < kTailAttributeNames.size(); ++a) {
    for (std::size_t slot = layout.start[a]; slot < layout.start[a + 1]; ++slot) {
      const double expected = static_cast<double>(n[slot]) * share;
      if (static_cast<double>(t[slot]) <= expected) continue;
      const double probability = BinomialUpperTail(t[slot], n[slot], share);
      if (probability > bound) continue;
      found.push_back(ValueInSlot(layout, a, slot, n, t, share, probability));
    }
  }
  std::sort(found.begin(), found.end(), [](const TailExplanation& x, const TailExplanation& y) {
    const double excessX = static_cast<double>(x.t) - x.expected, excessY = static_cast<double>(y.t) - y.expected;
    if (excessX != excessY) return excessX > excessY;
    if (x.lift != y.lift) return x.lift > y.lift;
    return std::tie(x.attribute, x.value) < std::tie(y.attribute, y.value);
  });
  return found;
}

// StageTail::leading: of each attribute, the values with the most of the tail, then of all values.
std::array<std::vector<TailExplanation>, kTailAttributeNames.size()> LeadingValues(const CountLayout& layout,
                                                                                   std::span<const uint64_t> n,
                                                                                   std::span<const uint64_t> t,
                                                                                   uint64_t values, uint64_t tail) {
  std::array<std::vector<TailExplanation>, kTailAttributeNames.size()> leading;
  if (tail == 0) return leading;
  const double share = static_cast<double>(tail) / static_cast<double>(values);
  for (std::size_t a = 0; a < kTailAttributeNames.size(); ++a) {
    std::vector<std::size_t> slots;
    for (std::size_t slot = layout.start[a]; slot < layout.start[a + 1]; ++slot) {
      if (n[slot] > 0) slots.push_back(slot);
    }
    const auto most = slots.begin() + static_cast<std::ptrdiff_t>(std::min(slots.size(), kLeadingValues));
    std::partial_sort(slots.begin(), most, slots.end(), [&](std::size_t x, std::size_t y) {
      return t[x] != t[y] ? t[x] > t[y] : n[x] != n[y] ? n[x] > n[y] : x < y;
    });
    for (auto slot = slots.begin(); slot != most; ++slot)
      leading[a].push_back(ValueInSlot(layout, a, *slot, n, t, share, 1));
  }
  return leading;
}

// A stage's values, then ascending, each with its key: packed in their own
// array into one number (value, then size class, then load) that the radix
// sort orders by its value's bits alone, where those fit 63 bits, else as
// records sorted by comparison. Read in order only, so that no pass over
// millions of values waits on memory.
class KeyedValues {
 public:
  KeyedValues(LatencyValues& values, const KeyPacking& packing, std::vector<ValueKey>& records)
      : values_(values),
        records_(records),
        packs_(packing.Packs()),
        least_(packing.least),
        loadFrom_(packing.windowBits),
        classFrom_(loadFrom_ + packing.loadBits),
        valueFrom_(classFrom_ + KeyPacking::kClassBits),
        offsetBits_(packing.offsetBits),
        windowMask_(packs_ ? (uint64_t{1} << packing.windowBits) - 1 : 0),
        loadMask_(packs_ ? (uint64_t{1} << packing.loadBits) - 1 : 0) {
    records_.clear();
  }

  // The key of the value at `at`, which it replaces where packed.
  void Key(std::size_t at, uint32_t load, std::size_t sizeClass, uint32_t window) {
    const int64_t value = values_[at];
    if (!packs_) {
      records_.push_back({value, load, sizeClass});
      return;
    }
    const uint64_t offset = static_cast<uint64_t>(value) - static_cast<uint64_t>(least_);
    const uint64_t sizeCode = sizeClass == kNone ? 0 : sizeClass + 1;
    const uint64_t loadCode = load == kNoLoad ? 0 : uint64_t{load} + 1;
    const uint64_t windowCode = window == WindowAssignment::kUntimed ? 0 : uint64_t{window} + 1;
    values_[at] =
        static_cast<int64_t>(offset << valueFrom_ | sizeCode << classFrom_ | loadCode << loadFrom_ | windowCode);
  }

  void Sort(LatencyValues& sortScratch) {
    if (packs_) {
      // Equal values' keys may lie in any order: PassSorted reads them all alike.
      SortKeys(values_, sortScratch, valueFrom_, offsetBits_);
    } else {
      std::sort(records_.begin(), records_.end(),
                [](const ValueKey& a, const ValueKey& b) { return a.value < b.value; });
    }
  }

  std::size_t size() const { return values_.size(); }
  ValueKey At(std::size_t at) const {
    if (!packs_) return records_[at];
    const auto key = static_cast<uint64_t>(values_[at]);
    const uint64_t windowCode = key & windowMask_;
    const uint64_t loadCode = (key >> loadFrom_) & loadMask_;
    const uint64_t sizeCode = (key >> classFrom_) & ((uint64_t{1} << KeyPacking::kClassBits) - 1);
    return {static_cast<int64_t>((key >> valueFrom_) + static_cast<uint64_t>(least_)),
            loadCode == 0 ? kNoLoad : static_cast<uint32_t>(loadCode - 1),
            sizeCode == 0 ? kNone : static_cast<std::size_t>(sizeCode - 1),
            windowCode == 0 ? WindowAssignment::kUntimed : static_cast<uint32_t>(windowCode - 1)};
  }

  // Puts the plain value back at `at` once its key is read: once all are, the values are ascending.
  void Restore(std::size_t at, int64_t value) { values_[at] = value; }

 private:
  LatencyValues& values_;
  std::vector<ValueKey>& records_;
  const bool packs_;
  const int64_t least_;
  // Where each code starts in a packed key, the window's at bit 0, and the masks of the two that vary in width.
  const int loadFrom_, classFrom_, valueFrom_, offsetBits_;
  const uint64_t windowMask_, loadMask_;
};

// The value of nearest rank `rank` among `values`, in any order, and how many
// lie above it, without sorting them: a systematic sample brackets it, and
// one pass counts the values below the bracket and keeps those in it; where
// the bracket misses, a second pass keeps them all.
struct Threshold {
  int64_t value = 0;
  uint64_t above = 0;
};
Threshold SelectThreshold(std::span<const int64_t> values, std::size_t rank, TailScratch& scratch) {
  // `rank` counts from 1 and must lie in 1 to n; otherwise neither pass could reach it.
  const std::size_t n = values.size();
  std::vector<int64_t>& sample = scratch.sample;
  sample.clear();
  // Gives at most 2047 samples, however many values there are: 10,000 values have stride 9 and
  // 1112 samples.
  const std::size_t stride = std::max<std::size_t>(1, n / 1024);
  for (std::size_t at = 0; at < n; at += stride) sample.push_back(values[at]);
  std::sort(sample.begin(), sample.end());
  const double m = static_cast<double>(sample.size()), q = static_cast<double>(rank) / static_cast<double>(n);
  // Four standard deviations of the rank's place in a random sample, plus 4 places of slack for
  // extreme ranks. For p99 with 1025 samples that is about 17 places to either side.
  const double spread = 4 * std::sqrt(m * q * (1 - q)) + 4;
  const auto position = [&](double at) { return static_cast<std::size_t>(std::clamp(at, 0.0, m - 1)); };
  int64_t low = sample[position(q * m - spread)], high = sample[position(q * m + spread)];
  std::vector<int64_t>& bracket = scratch.bracket;
  for (int pass = 0;; ++pass) {
    // The full range leaves nothing below and puts every value in the bracket, so the second pass
    // always finds the rank.
    if (pass == 1) low = INT64_MIN, high = INT64_MAX;
    uint64_t below = 0;
    bracket.clear();
    for (const int64_t value : values) {
      if (value < low) {
        ++below;
      } else if (value <= high) {
        bracket.push_back(value);
      }
    }
    // The wanted rank lies under the bracket or over it.
    if (below >= rank || rank > below + bracket.size()) continue;
    const auto at = bracket.begin() + static_cast<std::ptrdiff_t>(rank - below - 1);
    std::nth_element(bracket.begin(), at, bracket.end());
    const int64_t threshold = *at;
    // Counted over the whole bracket because nth_element may leave equals of the threshold after
    // it. For 1, 2, 2, 3 and rank 2 the threshold is 2, three values are not above it, and one is.
    const auto notAbove = static_cast<uint64_t>(
        std::count_if(bracket.begin(), bracket.end(), [&](int64_t value) { return value <= threshold; }));
    return {threshold, n - below - notAbove};
  }
}

// Each load's doubled mid-rank among those of the stage's values that have
// one: 2 × (the loads below it) + (those equal to it) + 1. Counted as the
// values come, in a table of every load up to the greatest, or, where that
// would be sparse, of the loads met.
class LoadRanks {
 public:
  // The table is given up once it would have over about four entries per value: with 100 values, a
  // greatest load of 400 is still dense and 1000 is sparse. Count comes for all loads first, then
  // Rank once, then Of.
  LoadRanks(uint32_t mostLoad, std::size_t values, std::vector<uint64_t>& dense, std::vector<uint32_t>& met)
      : dense_(dense), met_(met), sparse_(mostLoad / 4 > values) {
    met_.clear();
    if (!sparse_) dense_.assign(std::size_t{mostLoad} + 1, 0);
  }
  void Count(uint32_t load) {
    if (sparse_) {
      met_.push_back(load);
    } else {
      ++dense_[load];
    }
  }
  // Turns the counts into ranks, adding the ranks' sum and sum of squares over
  // the values counted to `sums.x` and `sums.xx`.
  void Rank(PairSums& sums) {
    const auto add = [&](uint64_t rank, uint64_t count) {
      sums.x += static_cast<__int128>(rank) * count;
      sums.xx += static_cast<__int128>(rank) * rank * count;
    };
    if (sparse_) {
      // Sorting puts equal loads together, and `from` is then the number of loads below the run.
      // Loads 3, 3, 7 get doubled ranks 3, 3 and 6, for mean ranks 1.5, 1.5 and 3; doubling keeps
      // them whole.
      std::sort(met_.begin(), met_.end());
      for (std::size_t from = 0, to; from < met_.size(); from = to) {
        for (to = from; to < met_.size() && met_[to] == met_[from];) ++to;
        add(2 * from + (to - from) + 1, to - from);
      }
      return;
    }
    uint64_t below = 0;
    // Each entry is a count on entry and a rank on leaving, so no second table is needed. Loads
    // that were not met get a rank too, but add nothing to the sums.
    for (uint64_t& rank : dense_) {
      const uint64_t equal = rank;
      rank = 2 * below + equal + 1;
      add(rank, equal);
      below += equal;
    }
  }
  uint64_t Of(uint32_t load) const {
    if (!sparse_) return dense_[load];
    // The run's start and length give the same rank as in Rank, provided met_ has been sorted
    // there.
    const auto [from, to] = std::equal_range(met_.begin(), met_.end(), load);
    return static_cast<uint64_t>(2 * (from - met_.begin()) + (to - from) + 1);
  }

 private:
  std::vector<uint64_t>& dense_;
  std::vector<uint32_t>& met_;
  bool sparse_;
};

// The p50 and p99 by nearest rank of each class with enough values, from the
// values ascending: a class's k-th value met is its k-th least.
class ClassPercentiles {
 public:
  explicit ClassPercentiles(std::span<const uint64_t> counts) {
    for (std::size_t c = 0; c < kPowerClasses; ++c) {
      if (counts[c] < kTailClassValues) continue;
      listed_[c] = classes_.size();
      median_[c] = NearestRank(kMedian, counts[c]);
      high_[c] = NearestRank(kP99, counts[c]);
      next_[c] = median_[c];
      classes_.push_back({c, counts[c], 0, 0});
    }
  }
  void Meet(std::size_t c, int64_t value) {
    if (c != kNone && ++seen_[c] == next_[c]) MeetRank(c, value);
  }
  std::vector<TailClass> Classes() && { return std::move(classes_); }

 private:
  // A listed class's value at one of its ranks; the next one waited for.
  void MeetRank(std::size_t c, int64_t value) {
    TailClass& listed = classes_[listed_[c]];
    if (seen_[c] == median_[c]) listed.p50 = value;
    if (seen_[c] == high_[c]) listed.p99 = value;
    next_[c] = seen_[c] < high_[c] ? high_[c] : 0;
  }

  std::vector<TailClass> classes_;
  // Of each class: where it is listed, its ranks, the values met and the next rank waited for (0: none, as unlisted).
  std::array<std::size_t, kPowerClasses> listed_{}, median_{}, high_{}, seen_{}, next_{};
};

// Over the values ascending, in one pass that leaves them unpacked: each
// class's percentiles, each window's figures where asked for, and Spearman's
// correlation of load and value over the values that have a load, equal
// values (which lie together) sharing their mean rank.
void PassSorted(KeyedValues& sorted, LoadRanks& loadRanks, std::span<const uint64_t> sizeCounts,
                std::span<const uint64_t> loadCounts, AscendingWindowFigures* windowFigures, StageTail& tail) {
  ClassPercentiles sizes(sizeCounts), loads(loadCounts);
  PairSums sums;  // x the load's rank, y the value's
  loadRanks.Rank(sums);
  uint64_t below = 0;
  for (std::size_t at = 0; at < sorted.size();) {
    ValueKey key = sorted.At(at);
    const int64_t value = key.value;
    uint64_t loaded = 0;
    unsigned __int128 ranksOfEqual = 0;
    while (true) {
      sorted.Restore(at, value);
      sizes.Meet(key.sizeClass, value);
      if (windowFigures && key.window != WindowAssignment::kUntimed) windowFigures->Meet(key.window, value);
      if (key.load != kNoLoad) {
        loads.Meet(PowerClassOf(key.load), value);
        ++loaded;
        ranksOfEqual += loadRanks.Of(key.load);
      }
      if (++at == sorted.size()) break;
      key = sorted.At(at);
      if (key.value != value) break;
    }
    const auto rank = static_cast<__int128>(2 * below + loaded + 1);
    sums.n += loaded;
    sums.y += rank * static_cast<__int128>(loaded);
    sums.yy += rank * rank * static_cast<__int128>(loaded);
    sums.xy += rank * static_cast<__int128>(ranksOfEqual);
    below += loaded;
  }
  sums.mostY = sums.mostX = 2 * below;  // no doubled rank is above twice the count
  tail.sizes = std::move(sizes).Classes();
  tail.loads = std::move(loads).Classes();
  tail.spearman = Correlation(sums);
  tail.loadStated = tail.spearman && *tail.spearman >= kLoadCorrelationStated;
}

}  // namespace

// Class 0 holds negative values, class 1 holds 0, and class c from 2 on holds 2^(c-2) up to but
// not including 2^(c-1). So 5, which is 3 bits wide, is in class 4, with 4 to 7.
std::size_t PowerClassOf(int64_t value) {
  if (value < 0) return 0;
  return static_cast<std::size_t>(std::bit_width(static_cast<uint64_t>(value))) + 1;
}

int64_t PowerClassLow(std::size_t powerClass) {
  if (powerClass == 0) return INT64_MIN;
  if (powerClass == 1) return 0;
  return int64_t{1} << (powerClass - 2);
}

int64_t GroupTraits::SizeOf(std::size_t message) const {
  // Sizes marked kWide are kept apart in `wide`, which must be ascending by message and hold an
  // entry for each marked one, since the search result is read directly.
  if (traits[message].size != MessageTraits::kWide) return traits[message].size;
  return std::lower_bound(wide.begin(), wide.end(), message,
                          [](const WideSize& w, std::size_t m) { return w.message < m; })
      ->size;
}

SizeProfile ProfileSizes(const GroupTraits& traits, LatencyValues& buffer) {
  // The sizes, cut by class in class order, each class then selected in.
  std::array<std::size_t, kPowerClasses + 1> bounds{};
  for (std::size_t i = 0; i < traits.traits.size(); ++i) {
    // Counted one place further on, so that the running sum below turns bounds[c] into the start
    // of class c and bounds[c + 1] into its end.
    if (traits.traits[i].Sized()) ++bounds[PowerClassOf(traits.SizeOf(i)) + 1];
  }
  for (std::size_t c = 0; c < kPowerClasses; ++c) bounds[c + 1] += bounds[c];
  buffer.resize(bounds.back());
  // The next free place of each class; `bounds` itself is still needed by the selections.
  std::array<std::size_t, kPowerClasses> next;
  std::copy(bounds.begin(), bounds.end() - 1, next.begin());
  for (std::size_t i = 0; i < traits.traits.size(); ++i) {
    if (!traits.traits[i].Sized()) continue;
    const int64_t size = traits.SizeOf(i);
    buffer[next[PowerClassOf(size)]++] = size;
  }
  const auto select = [&](std::size_t at) {
    std::size_t c = 0;
    while (bounds[c + 1] <= at) ++c;
    const auto first = buffer.begin() + static_cast<std::ptrdiff_t>(bounds[c]);
    // Classes ascend along the buffer, so partitioning one class is enough to put the size of
    // overall rank `at` in place. Values never leave their class, so selections can follow in any
    // order.
    std::nth_element(first, buffer.begin() + static_cast<std::ptrdiff_t>(at),
                     buffer.begin() + static_cast<std::ptrdiff_t>(bounds[c + 1]));
    return buffer[at];
  };
  SizeProfile profile;
  for (std::size_t c = 0; c < kPowerClasses; ++c) {
    if (bounds[c + 1] > bounds[c])
      profile.median[c] = select(bounds[c] + NearestRank(kMedian, bounds[c + 1] - bounds[c]) - 1);
  }
  // Those of 0 and more lie from class 1 on.
  if (const std::size_t sized = bounds.back() - bounds[1]; sized > 0) {
    profile.p1 = select(bounds[1] + NearestRank(kP1, sized) - 1);
    profile.p99 = select(bounds[1] + NearestRank(kP99, sized) - 1);
  }
  return profile;
}

bool PairSums::Fits() const {
  // Each sum is at most n times the greatest magnitude of its terms.
  const auto count = std::bit_width(n), most = std::bit_width(std::max(mostX, mostY));
  // Keeps every sum's magnitude under 2^126, within a signed __int128. With 1,000,000 pairs (20
  // bits) the values may be up to 53 bits wide. Where this fails the sums can't be relied on, so
  // FitLine and Correlation test it first.
  return count + 2 * most <= 126;
}

std::optional<SizeLine> FitLine(const PairSums& sums, double alpha) {
  // Two points leave no scatter to estimate an error from: the degrees of freedom are n - 2.
  if (!sums.Fits() || sums.n < 3) return std::nullopt;
  const long double sxx = Centered(sums.n, sums.x, sums.x, sums.xx);
  // With all x equal no slope is defined.
  if (sxx <= 0) return std::nullopt;
  const long double sxy = Centered(sums.n, sums.x, sums.y, sums.xy);
  const long double syy = Centered(sums.n, sums.y, sums.y, sums.yy);
  const long double n = static_cast<long double>(sums.n);
  // Both carry the same factor from Centered, which cancels. Points (1, 2), (2, 4), (3, 6) give 12
  // / 6 = 2.
  const long double slope = sxy / sxx;
  const long double intercept = (static_cast<long double>(sums.y) - slope * static_cast<long double>(sums.x)) / n;
  // The sum of squared residuals. For points that lie on a line, rounding can take it just under
  // 0, which the square root below couldn't take.
  const long double residual = std::max(0.0L, (syy - sxy * sxy / sxx) / n);
  const double df = static_cast<double>(sums.n - 2);
  const long double error = std::sqrt(residual / df * n / sxx);
  const long double half = StudentCriticalValue(alpha, df) * error;
  return SizeLine{sums.n, static_cast<double>(slope), static_cast<double>(intercept), static_cast<double>(slope - half),
                  static_cast<double>(slope + half)};
}

std::optional<double> Correlation(const PairSums& sums) {
  if (!sums.Fits() || sums.n < 2) return std::nullopt;
  const long double sxx = Centered(sums.n, sums.x, sums.x, sums.xx);
  const long double syy = Centered(sums.n, sums.y, sums.y, sums.yy);
  // A side without spread has no correlation, and would make the divisor 0.
  if (sxx <= 0 || syy <= 0) return std::nullopt;
  return static_cast<double>(Centered(sums.n, sums.x, sums.y, sums.xy) / std::sqrt(sxx * syy));
}

uint64_t KeepFamilyWise(std::span<std::optional<StageTail>> stages, double alpha) {
  uint64_t tested = 0;
  for (const std::optional<StageTail>& stage : stages) tested += stage ? stage->tested : 0;
  // Stages testing 40 and 60 slots at alpha 0.05 were filtered at 0.00125 and 0.00083; together
  // the bound is 0.0005. It is never looser than a stage's own, so removing entries is enough.
  const double bound = alpha / static_cast<double>(std::max<uint64_t>(tested, 1));
  for (std::optional<StageTail>& stage : stages) {
    if (!stage) continue;
    std::erase_if(stage->explanations, [&](const TailExplanation& e) { return e.probability > bound; });
  }
  return tested;
}

KeyPacking PackingOf(std::span<const int64_t> values, uint32_t mostLoad, std::optional<std::size_t> windows) {
  KeyPacking packing;
  if (values.empty()) return packing;
  const auto [least, most] = LeastAndMost(values);
  packing.least = least;
  packing.offsetBits = static_cast<int>(std::bit_width(static_cast<uint64_t>(most) - static_cast<uint64_t>(least)));
  packing.loadBits = static_cast<int>(std::bit_width(uint64_t{mostLoad} + 1));
  if (windows) packing.windowBits = static_cast<int>(std::bit_width(*windows));
  return packing;
}

StageTail ExplainTail(const TailMessages& messages, std::size_t stage, LatencyValues& values, const KeyPacking& packing,
                      const Percentile& p, double alpha, LatencyValues& sortScratch, TailScratch& scratch,
                      AscendingWindowFigures* windowFigures) {
  StageTail tail;
  tail.n = values.size();
  if (tail.n == 0) return tail;
  const Threshold threshold = SelectThreshold(values, NearestRank(p, values.size()), scratch);
  tail.threshold = threshold.value;
  tail.t = threshold.above;
  const CountLayout layout(messages);
  const std::size_t slots = layout.start.back();
  scratch.counts.assign(2 * slots, 0);
  const std::span<uint64_t> n(scratch.counts.data(), slots), t(scratch.counts.data() + slots, slots);
  KeyedValues keyed(values, packing, scratch.records);
  LoadRanks loadRanks(messages.mostLoad, values.size(), scratch.loadRanks, scratch.loads);
  // Every count, and each value's key, in the order the values came: the
  // types' and routes' counts by kind, each tail value's in full. What the
  // loop reads and sums is held in locals: its counts are 64-bit words, any
  // of which the compiler must otherwise take a store to them to change.
  std::vector<uint64_t>& kinds = scratch.kinds;
  kinds.assign(messages.kindTypes.size(), 0);
  uint64_t* const sizeCounts = n.data() + layout.start[static_cast<std::size_t>(TailAttribute::kSize)];
  uint64_t* const windowCounts = n.data() + layout.start[static_cast<std::size_t>(TailAttribute::kWindow)];
  uint64_t* const loadCounts = n.data() + layout.start[static_cast<std::size_t>(TailAttribute::kLoad)];
  const MessageTraits* const traits = messages.traits.traits.data();
  const uint32_t* const loads = messages.loads.data();
  const uint32_t* const windows = messages.windows.empty() ? nullptr : messages.windows.data();
  const int64_t tailAbove = tail.threshold;
  const uint8_t bit = Timeline::StageBit(stage);
  PairSums sizeSums;
  for (std::size_t i = 0, at = 0, end = messages.timeline->size(); i < end; ++i) {
    if (!(messages.timeline->FlagsOf(i) & bit)) continue;
    const int64_t value = values[at];
    const MessageTraits message = traits[i];
    const uint32_t load = loads[i];
    const uint32_t window = windows ? windows[i] : WindowAssignment::kUntimed;
    ++kinds[message.Kind()];
    std::size_t sizeClass = kNone;
    if (message.Sized()) {
      const int64_t size = message.size != MessageTraits::kWide ? message.size : messages.traits.SizeOf(i);
      sizeClass = PowerClassOf(size);
      ++sizeCounts[sizeClass];
      if (size >= 0) sizeSums.Add(size, value);
    }
    if (window != WindowAssignment::kUntimed) ++windowCounts[window];
    if (load != kNoLoad) {
      ++loadCounts[PowerClassOf(load)];
      loadRanks.Count(load);
    }
    if (value > tailAbove) {
      const std::array<std::size_t, kTailAttributeNames.size()> of = ValuesOf(messages, i);
      for (std::size_t a = 0; a < of.size(); ++a) {
        if (of[a] != kNone) ++t[layout.Slot(static_cast<TailAttribute>(a), of[a])];
      }
    }
    keyed.Key(at++, load, sizeClass, windowFigures ? window : WindowAssignment::kUntimed);
  }
  for (std::size_t kind = 0; kind < kinds.size(); ++kind) {
    n[layout.Slot(TailAttribute::kMessageType, messages.kindTypes[kind])] += kinds[kind];
    n[layout.Slot(TailAttribute::kRoute, messages.kindRoutes[kind])] += kinds[kind];
  }
  tail.explanations = Explanations(layout, n, t, tail.n, tail.t, alpha, &tail.tested);
  tail.leading = LeadingValues(layout, n, t, tail.n, tail.t);
  keyed.Sort(sortScratch);
  PassSorted(keyed, loadRanks, n.subspan(layout.start[2], kPowerClasses), n.subspan(layout.start[4], kPowerClasses),
             windowFigures, tail);
  tail.line = FitLine(sizeSums, alpha);
  return tail;
}

bool SizeStated(const StageTail& tail, const SizeProfile& sizes, std::span<const int64_t> sorted) {
  if (!tail.line || !sizes.p1 || sorted.empty()) return false;
  const SizeLine& line = *tail.line;
  // How much the line climbs between a small and a large message: slope 2 over sizes 100 to 600
  // gives 1000. ProfileSizes sets p1 and p99 together, so testing p1 covers both.
  const double rise = line.slope * static_cast<double>(*sizes.p99 - *sizes.p1);
  const double median = static_cast<double>(sorted[NearestRank(kMedian, sorted.size()) - 1]);
  // The interval must exclude 0 and the climb must be large next to the median. A falling line, or
  // sizes with p1 equal to p99, fails on the rise.
  return (line.lower > 0 || line.upper < 0) && rise > 0 && rise >= kSizeRiseStated * std::fabs(median);
}

}  // namespace latencylog
