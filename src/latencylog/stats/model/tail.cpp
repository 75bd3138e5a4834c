#include "latencylog/stats/model/tail.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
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

Wide Negated(Wide v) {
  v.low = ~v.low + 1;
  v.high = ~v.high + (v.low == 0 ? 1 : 0);
  return v;
}

Wide Product(__int128 a, __int128 b) {
  const bool negative = (a < 0) != (b < 0);
  const unsigned __int128 ua = a < 0 ? -static_cast<unsigned __int128>(a) : static_cast<unsigned __int128>(a);
  const unsigned __int128 ub = b < 0 ? -static_cast<unsigned __int128>(b) : static_cast<unsigned __int128>(b);
  const unsigned __int128 a0 = static_cast<uint64_t>(ua), a1 = ua >> 64;
  const unsigned __int128 b0 = static_cast<uint64_t>(ub), b1 = ub >> 64;
  Wide product{a1 * b1, a0 * b0};
  for (const unsigned __int128 middle : {a0 * b1, a1 * b0}) {
    const unsigned __int128 shifted = middle << 64;
    product.low += shifted;
    product.high += (middle >> 64) + (product.low < shifted ? 1 : 0);
  }
  return negative ? Negated(product) : product;
}

Wide Difference(Wide a, Wide b) {
  Wide difference{a.high - b.high, a.low - b.low};
  if (a.low < b.low) --difference.high;
  return difference;
}

long double ToLongDouble(Wide v) {
  const bool negative = (v.high >> 127) != 0;
  if (negative) v = Negated(v);
  const long double magnitude = std::ldexp(static_cast<long double>(v.high), 128) + static_cast<long double>(v.low);
  return negative ? -magnitude : magnitude;
}

// n·Σab - Σa·Σb, exactly, then rounded once: n² times the covariance.
long double Centered(uint64_t n, __int128 a, __int128 b, __int128 ab) {
  return ToLongDouble(Difference(Product(static_cast<__int128>(n), ab), Product(a, b)));
}

bool AddTo(__int128& sum, __int128 term) { return !__builtin_add_overflow(sum, term, &sum); }

const Percentile kMedian{"50", 50, 0};
const Percentile kP99{"99", 99, 0};
const Percentile kP1{"1", 1, 0};

// Where each attribute's counts start in one array of them.
struct CountLayout {
  std::array<std::size_t, kTailAttributeNames.size() + 1> start{};
  explicit CountLayout(const TailMessages& messages) {
    const std::array<std::size_t, kTailAttributeNames.size()> sizes = {
        messages.types, messages.routes, kPowerClasses, messages.windowCount, kPowerClasses};
    for (std::size_t a = 0; a < sizes.size(); ++a) start[a + 1] = start[a] + sizes[a];
  }
  std::size_t Slot(TailAttribute attribute, std::size_t value) const {
    return start[static_cast<std::size_t>(attribute)] + value;
  }
};

// A message's value of each attribute, kNone where it has none.
std::array<std::size_t, kTailAttributeNames.size()> ValuesOf(const TailMessages& messages, std::size_t i) {
  const MessageTraits& traits = messages.traits[i];
  const uint32_t window = messages.windows.empty() ? WindowAssignment::kUntimed : messages.windows[i];
  const uint32_t load = messages.loads[i];
  return {messages.kindTypes[traits.kind], messages.kindRoutes[traits.kind],
          traits.sized ? PowerClassOf(traits.size) : kNone,
          window == WindowAssignment::kUntimed ? kNone : std::size_t{window},
          load == kNoLoad ? kNone : PowerClassOf(load)};
}

std::vector<TailExplanation> Explanations(const CountLayout& layout, std::span<const uint64_t> n,
                                          std::span<const uint64_t> t, uint64_t values, uint64_t tail,
                                          double alpha, uint64_t* tested) {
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
      const double lift = (static_cast<double>(t[slot]) / static_cast<double>(n[slot])) / share;
      found.push_back(
          {static_cast<TailAttribute>(a), slot - layout.start[a], n[slot], t[slot], expected, lift, probability});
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

// A stage's values ascending, each with its key: packed into one number the
// radix sort orders (value, then size class, then load) where they fit 63
// bits, else as records sorted by comparison. Read in order only, so that no
// pass over millions of values waits on memory.
class KeyedValues {
 public:
  KeyedValues(int64_t least, int64_t most, uint32_t mostLoad, LatencyValues& packed, std::vector<ValueKey>& records)
      : least_(least), packed_(packed), records_(records) {
    loadBits_ = std::bit_width(uint64_t{mostLoad} + 1);
    const int offsetBits = std::bit_width(static_cast<uint64_t>(most) - static_cast<uint64_t>(least));
    packing_ = offsetBits + kClassBits + loadBits_ <= 63;
    packed_.clear();
    records_.clear();
  }

  void Add(const ValueKey& key) {
    if (!packing_) {
      records_.push_back(key);
      return;
    }
    const uint64_t offset = static_cast<uint64_t>(key.value) - static_cast<uint64_t>(least_);
    const uint64_t sizeCode = key.sizeClass == kNone ? 0 : key.sizeClass + 1;
    const uint64_t loadCode = key.load == kNoLoad ? 0 : uint64_t{key.load} + 1;
    packed_.push_back(static_cast<int64_t>((offset << kClassBits | sizeCode) << loadBits_ | loadCode));
  }

  void Sort(LatencyValues& sortScratch) {
    if (packing_) {
      SortValues(packed_, sortScratch);
    } else {
      std::sort(records_.begin(), records_.end(),
                [](const ValueKey& a, const ValueKey& b) { return a.value < b.value; });
    }
  }

  std::size_t size() const { return packing_ ? packed_.size() : records_.size(); }
  ValueKey At(std::size_t at) const {
    if (!packing_) return records_[at];
    const auto key = static_cast<uint64_t>(packed_[at]);
    const uint64_t loadCode = key & ((uint64_t{1} << loadBits_) - 1);
    const uint64_t sizeCode = (key >> loadBits_) & ((uint64_t{1} << kClassBits) - 1);
    return {static_cast<int64_t>((key >> (loadBits_ + kClassBits)) + static_cast<uint64_t>(least_)),
            loadCode == 0 ? kNoLoad : static_cast<uint32_t>(loadCode - 1),
            sizeCode == 0 ? kNone : static_cast<std::size_t>(sizeCode - 1)};
  }
  int64_t Value(std::size_t at) const { return At(at).value; }

 private:
  static constexpr int kClassBits = 7;  // kPowerClasses and none
  int64_t least_;
  int loadBits_ = 0;
  bool packing_ = true;
  LatencyValues& packed_;
  std::vector<ValueKey>& records_;
};

// Each class's p50 and p99 by nearest rank, from the values ascending: a
// class's k-th value met is its k-th least. `classOf(key)` is kNone for a value in none.
template <typename ClassOf>
std::vector<TailClass> ClassFigures(const KeyedValues& sorted, std::span<const uint64_t> counts, ClassOf classOf,
                                    std::vector<uint64_t>& seen) {
  std::vector<TailClass> classes;
  std::array<std::size_t, kPowerClasses> listed, median{}, high{};
  listed.fill(kNone);
  for (std::size_t c = 0; c < kPowerClasses; ++c) {
    if (counts[c] < kTailClassValues) continue;
    listed[c] = classes.size();
    median[c] = NearestRank(kMedian, counts[c]);
    high[c] = NearestRank(kP99, counts[c]);
    classes.push_back({c, counts[c], 0, 0});
  }
  if (classes.empty()) return classes;
  seen.assign(kPowerClasses, 0);
  for (std::size_t at = 0; at < sorted.size(); ++at) {
    const ValueKey key = sorted.At(at);
    const std::size_t c = classOf(key);
    if (c == kNone || listed[c] == kNone) continue;
    const std::size_t rank = ++seen[c];
    if (rank == median[c]) classes[listed[c]].p50 = key.value;
    if (rank == high[c]) classes[listed[c]].p99 = key.value;
  }
  return classes;
}

// Each load's doubled mid-rank among those of the values that have one:
// 2 × (the loads below it) + (those equal to it) + 1; by a table of every load
// up to the greatest, or of the loads met where that would be sparse.
class LoadRanks {
 public:
  LoadRanks(const KeyedValues& sorted, uint32_t mostLoad, std::vector<uint64_t>& dense) : dense_(dense) {
    sparse_ = mostLoad / 4 > sorted.size();
    if (sparse_) {
      for (std::size_t at = 0; at < sorted.size(); ++at) {
        if (const uint32_t load = sorted.At(at).load; load != kNoLoad) loads_.push_back(load);
      }
      std::sort(loads_.begin(), loads_.end());
      return;
    }
    dense_.assign(std::size_t{mostLoad} + 1, 0);
    for (std::size_t at = 0; at < sorted.size(); ++at) {
      if (const uint32_t load = sorted.At(at).load; load != kNoLoad) ++dense_[load];
    }
    uint64_t below = 0;
    for (uint64_t& rank : dense_) {
      const uint64_t equal = rank;
      rank = 2 * below + equal + 1;
      below += equal;
    }
  }

  uint64_t Of(uint32_t load) const {
    if (!sparse_) return dense_[load];
    const auto [from, to] = std::equal_range(loads_.begin(), loads_.end(), load);
    return static_cast<uint64_t>(2 * (from - loads_.begin()) + (to - from) + 1);
  }

 private:
  std::vector<uint64_t>& dense_;
  std::vector<uint32_t> loads_;
  bool sparse_ = false;
};

// Spearman's correlation of load and value over the values that have a load,
// ties at their mean ranks; equal values lie together in `sorted`.
std::optional<double> LoadCorrelation(const KeyedValues& sorted, uint32_t mostLoad, std::vector<uint64_t>& dense) {
  const LoadRanks loadRanks(sorted, mostLoad, dense);
  PairSums sums;
  uint64_t below = 0;
  for (std::size_t from = 0; from < sorted.size();) {
    const int64_t value = sorted.Value(from);
    std::size_t to = from;
    uint64_t loaded = 0;
    for (; to < sorted.size() && sorted.Value(to) == value; ++to) loaded += sorted.At(to).load != kNoLoad ? 1 : 0;
    const auto rank = static_cast<int64_t>(2 * below + loaded + 1);
    for (std::size_t at = from; at < to; ++at) {
      const uint32_t load = sorted.At(at).load;
      if (load != kNoLoad) sums.Add(static_cast<int64_t>(loadRanks.Of(load)), rank);
    }
    below += loaded;
    from = to;
  }
  return Correlation(sums);
}

// Calls f(message, value) for each message of the group that has the stage, in the order they came.
template <typename F>
void ForEachValue(const TailMessages& messages, std::size_t stage, const LatencyValues& values, F&& f) {
  const uint8_t bit = Timeline::StageBit(stage);
  for (std::size_t i = 0, next = 0; i < messages.timeline->size(); ++i) {
    if (messages.timeline->FlagsOf(i) & bit) f(i, values[next++]);
  }
}

}  // namespace

std::size_t PowerClassOf(int64_t value) {
  if (value < 0) return 0;
  return static_cast<std::size_t>(std::bit_width(static_cast<uint64_t>(value))) + 1;
}

int64_t PowerClassLow(std::size_t powerClass) {
  if (powerClass == 0) return INT64_MIN;
  if (powerClass == 1) return 0;
  return int64_t{1} << (powerClass - 2);
}

void CountLoads(const Timeline& timeline, std::span<const int64_t> sorted, int64_t width,
                std::vector<uint32_t>& loads) {
  loads.assign(timeline.size(), kNoLoad);
  if (sorted.size() >= kNoLoad) return;
  // Both ends searched from where the last message's were: near it where messages come in order.
  const auto gallop = [&](std::size_t hint, int64_t time) {
    hint = std::min(hint, sorted.size());
    std::size_t low = 0, high = sorted.size();
    if (hint < sorted.size() && sorted[hint] <= time) {
      low = hint;
      for (std::size_t step = 1; low + step < sorted.size() && sorted[low + step] <= time; step *= 2) low += step;
    } else {
      high = hint;
      for (std::size_t step = 1; high >= step && high - step > 0 && sorted[high - step] > time; step *= 2) high -= step;
    }
    return static_cast<std::size_t>(std::upper_bound(sorted.begin() + static_cast<std::ptrdiff_t>(low),
                                                     sorted.begin() + static_cast<std::ptrdiff_t>(high), time) -
                                    sorted.begin());
  };
  std::size_t through = 0, after = 0;
  for (std::size_t i = 0; i < timeline.size(); ++i) {
    if (!(timeline.FlagsOf(i) & Timeline::kTimed)) continue;
    const int64_t time = timeline.TimeOf(i);
    through = gallop(through, time);
    int64_t from;
    // Nothing lies at or below time - width where that is below INT64_MIN.
    after = __builtin_sub_overflow(time, width, &from) ? 0 : gallop(after, from);
    loads[i] = static_cast<uint32_t>(through - after - 1);
  }
}

SizeProfile ProfileSizes(std::span<const MessageTraits> traits, LatencyValues& scratch, LatencyValues& sortScratch) {
  scratch.clear();
  for (const MessageTraits& message : traits) {
    if (message.sized) scratch.push_back(message.size);
  }
  SortValues(scratch, sortScratch);
  SizeProfile profile;
  const auto zero = std::lower_bound(scratch.begin(), scratch.end(), 0);
  if (const auto sized = static_cast<std::size_t>(scratch.end() - zero); sized > 0) {
    profile.p1 = zero[static_cast<std::ptrdiff_t>(NearestRank(kP1, sized) - 1)];
    profile.p99 = zero[static_cast<std::ptrdiff_t>(NearestRank(kP99, sized) - 1)];
  }
  // A class's sizes lie together, in class order.
  for (std::size_t from = 0; from < scratch.size();) {
    const std::size_t c = PowerClassOf(scratch[from]);
    std::size_t to = from;
    while (to < scratch.size() && PowerClassOf(scratch[to]) == c) ++to;
    profile.median[c] = scratch[from + NearestRank(kMedian, to - from) - 1];
    from = to;
  }
  return profile;
}

void PairSums::Add(int64_t a, int64_t b) {
  ++n;
  const __int128 wa = a, wb = b;
  fits = fits && AddTo(x, wa) && AddTo(y, wb) && AddTo(xx, wa * wa) && AddTo(xy, wa * wb) && AddTo(yy, wb * wb);
}

std::optional<SizeLine> FitLine(const PairSums& sums, double alpha) {
  if (!sums.fits || sums.n < 3) return std::nullopt;
  const long double sxx = Centered(sums.n, sums.x, sums.x, sums.xx);
  if (sxx <= 0) return std::nullopt;
  const long double sxy = Centered(sums.n, sums.x, sums.y, sums.xy);
  const long double syy = Centered(sums.n, sums.y, sums.y, sums.yy);
  const long double n = static_cast<long double>(sums.n);
  const long double slope = sxy / sxx;
  const long double intercept = (static_cast<long double>(sums.y) - slope * static_cast<long double>(sums.x)) / n;
  const long double residual = std::max(0.0L, (syy - sxy * sxy / sxx) / n);
  const double df = static_cast<double>(sums.n - 2);
  const long double error = std::sqrt(residual / df * n / sxx);
  const long double half = StudentCriticalValue(alpha, df) * error;
  return SizeLine{sums.n,
                  static_cast<double>(slope),
                  static_cast<double>(intercept),
                  static_cast<double>(slope - half),
                  static_cast<double>(slope + half)};
}

std::optional<double> Correlation(const PairSums& sums) {
  if (!sums.fits || sums.n < 2) return std::nullopt;
  const long double sxx = Centered(sums.n, sums.x, sums.x, sums.xx);
  const long double syy = Centered(sums.n, sums.y, sums.y, sums.yy);
  if (sxx <= 0 || syy <= 0) return std::nullopt;
  return static_cast<double>(Centered(sums.n, sums.x, sums.y, sums.xy) / std::sqrt(sxx * syy));
}

uint64_t KeepFamilyWise(std::span<std::optional<StageTail>> stages, double alpha) {
  uint64_t tested = 0;
  for (const std::optional<StageTail>& stage : stages) tested += stage ? stage->tested : 0;
  const double bound = alpha / static_cast<double>(std::max<uint64_t>(tested, 1));
  for (std::optional<StageTail>& stage : stages) {
    if (!stage) continue;
    std::erase_if(stage->explanations, [&](const TailExplanation& e) { return e.probability > bound; });
  }
  return tested;
}

StageTail ExplainTail(const TailMessages& messages, std::size_t stage, LatencyValues& values,
                      const SizeProfile& sizes, const Percentile& p, double alpha, LatencyValues& sortScratch,
                      TailScratch& scratch) {
  StageTail tail;
  tail.n = values.size();
  if (tail.n == 0) return tail;
  const CountLayout layout(messages);
  const std::size_t slots = layout.start.back();
  scratch.counts.assign(2 * slots, 0);
  const std::span<uint64_t> n(scratch.counts.data(), slots), t(scratch.counts.data() + slots, slots);
  const auto [least, most] = std::minmax_element(values.begin(), values.end());
  KeyedValues sorted(*least, *most, messages.mostLoad, scratch.packed, scratch.records);
  PairSums sizeSums;
  // Every count but the tail's, and each value's key, in the order the values came.
  ForEachValue(messages, stage, values, [&](std::size_t i, int64_t value) {
    const std::array<std::size_t, kTailAttributeNames.size()> of = ValuesOf(messages, i);
    for (std::size_t a = 0; a < of.size(); ++a) {
      if (of[a] != kNone) ++n[layout.Slot(static_cast<TailAttribute>(a), of[a])];
    }
    const MessageTraits& traits = messages.traits[i];
    if (traits.sized && traits.size >= 0) sizeSums.Add(traits.size, value);
    sorted.Add({value, messages.loads[i], of[static_cast<std::size_t>(TailAttribute::kSize)]});
  });
  sorted.Sort(sortScratch);
  const std::size_t rank = NearestRank(p, sorted.size());
  tail.threshold = sorted.Value(rank - 1);
  std::size_t first = rank;  // of the tail, whose values are above the threshold
  while (first < sorted.size() && sorted.Value(first) == tail.threshold) ++first;
  tail.t = sorted.size() - first;
  ForEachValue(messages, stage, values, [&](std::size_t i, int64_t value) {
    if (value <= tail.threshold) return;
    const std::array<std::size_t, kTailAttributeNames.size()> of = ValuesOf(messages, i);
    for (std::size_t a = 0; a < of.size(); ++a) {
      if (of[a] != kNone) ++t[layout.Slot(static_cast<TailAttribute>(a), of[a])];
    }
  });
  tail.explanations = Explanations(layout, n, t, tail.n, tail.t, alpha, &tail.tested);

  tail.line = FitLine(sizeSums, alpha);
  if (tail.line) {
    const double rise = tail.line->slope * static_cast<double>(*sizes.p99 - *sizes.p1);
    const double median = static_cast<double>(sorted.Value(NearestRank(kMedian, sorted.size()) - 1));
    tail.sizeStated =
        (tail.line->lower > 0 || tail.line->upper < 0) && rise > 0 && rise >= kSizeRiseStated * std::fabs(median);
  }
  tail.sizes = ClassFigures(sorted, n.subspan(layout.start[2], kPowerClasses),
                            [](const ValueKey& key) { return key.sizeClass; }, scratch.seen);
  tail.loads = ClassFigures(sorted, n.subspan(layout.start[4], kPowerClasses),
                            [](const ValueKey& key) { return key.load == kNoLoad ? kNone : PowerClassOf(key.load); },
                            scratch.seen);
  tail.spearman = LoadCorrelation(sorted, messages.mostLoad, scratch.loadRanks);
  tail.loadStated = tail.spearman && *tail.spearman >= kLoadCorrelationStated;
  for (std::size_t at = 0; at < sorted.size(); ++at) values[at] = sorted.Value(at);
  return tail;
}

}  // namespace latencylog
