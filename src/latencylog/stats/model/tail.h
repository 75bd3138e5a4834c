#pragma once

// Why a stage's slowest values are slow: which values of the messages'
// attributes the tail holds more of than chance would give them, and how the
// stage grows with the message's size and with the load offered when it was
// sent. An attribute that goes with the tail is a lead, not a proof of cause.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "latencylog/stats/model/loads.h"
#include "latencylog/stats/model/percentile.h"
#include "latencylog/stats/model/series.h"
#include "latencylog/stats/model/value_sort.h"

namespace latencylog {

// The candidate causes, in the order that breaks ties between them.
enum class TailAttribute : uint8_t { kMessageType, kRoute, kSize, kWindow, kLoad };
inline constexpr std::array<std::string_view, 5> kTailAttributeNames = {"message_type", "route", "size", "window",
                                                                        "load"};

// Classes of powers of two, in ascending order: below 0, then 0, 1, 2-3, 4-7, ...
inline constexpr std::size_t kPowerClasses = 65;
std::size_t PowerClassOf(int64_t value);
int64_t PowerClassLow(std::size_t powerClass);  // INT64_MIN for the class below 0

// What a group keeps of each message for its tail: eight bytes, the size
// itself where 32 bits hold it, else in the group's list of wide sizes.
struct MessageTraits {
  static constexpr uint32_t kSized = uint32_t{1} << 31;
  static constexpr int32_t kWide = INT32_MIN;
  int32_t size = 0;
  uint32_t kindAndSized = 0;  // the message's type and route, an index the gathering gives; kSized where it has a size
  uint32_t Kind() const { return kindAndSized & ~kSized; }
  bool Sized() const { return (kindAndSized & kSized) != 0; }
};
struct WideSize {
  std::size_t message = 0;  // its index among the group's messages
  int64_t size = 0;
};

// The traits of a group's messages, its sizes whole.
struct GroupTraits {
  std::span<const MessageTraits> traits;
  std::span<const WideSize> wide;  // ascending by message
  int64_t SizeOf(std::size_t message) const;
};

// A group's messages in the order they came, as its tails see them.
struct TailMessages {
  const Timeline* timeline = nullptr;
  GroupTraits traits;  // Kind() an index into kindTypes and kindRoutes
  std::span<const uint32_t> kindTypes, kindRoutes;
  std::size_t types = 0, routes = 0;  // ascending in byte order: index order is theirs
  std::span<const uint32_t> windows;  // WindowAssignment::windowOf; empty: no windows
  std::size_t windowCount = 0;
  std::span<const uint32_t> loads;  // the other messages sent in the window's width before each
  uint32_t mostLoad = 0;            // of those that are not kNoLoad
};

// What a group's sizes say whatever the stage: the p1 and p99 of those of 0
// and more, the range a line's rise is measured over (none without one), and
// each class's median. `buffer` is room to select them in.
struct SizeProfile {
  std::optional<int64_t> p1, p99;
  std::array<int64_t, kPowerClasses> median{};
};
SizeProfile ProfileSizes(const GroupTraits& traits, LatencyValues& buffer);

// One value of one attribute that the tail holds more of than chance would.
struct TailExplanation {
  TailAttribute attribute = TailAttribute::kMessageType;
  std::size_t value = 0;  // the type's or route's index, the class, the window's index among the group's
  uint64_t n = 0, t = 0;  // of the stage's values, and of the tail's
  double expected = 0, lift = 0, probability = 0;
};

// A class of sizes or loads with enough values to say its percentiles.
inline constexpr uint64_t kTailClassValues = 20;
struct TailClass {
  std::size_t powerClass = 0;
  uint64_t count = 0;
  int64_t p50 = 0, p99 = 0;
};

// The least-squares line of the stage's value on the body size, in ns and bytes.
struct SizeLine {
  uint64_t n = 0;
  double slope = 0, intercept = 0;
  double lower = 0, upper = 0;  // the slope's interval
};

// The explanations a report lists of a stage, most excess first; it counts them all.
inline constexpr std::size_t kTailExplanationsListed = 20;

inline constexpr double kLoadCorrelationStated = 0.3;
inline constexpr double kSizeRiseStated = 0.1;  // of the stage's p50, over the sizes' p1 to p99

// Of each attribute, the values a chart of the tail against all values shows.
inline constexpr std::size_t kLeadingValues = 5;

struct StageTail {
  int64_t threshold = 0;  // the tail is the values above it
  uint64_t n = 0, t = 0;
  uint64_t tested = 0;                        // attribute values, which the probability is judged over
  std::vector<TailExplanation> explanations;  // those that explain the tail, most excess first
  // Of each attribute, the kLeadingValues values with the most of the tail,
  // then of all values, most first, explaining or not (probability 1: not judged).
  std::array<std::vector<TailExplanation>, kTailAttributeNames.size()> leading;
  std::vector<TailClass> sizes, loads;
  std::optional<SizeLine> line;  // none with fewer than 3 sized values, sizes all one, or sums beyond 128 bits
  bool sizeStated = false;
  std::optional<double> spearman;  // none where load or value is one throughout
  bool loadStated = false;
};

// A value with what its classes, its load's rank and its window need: ExplainTail sorts them as one.
struct ValueKey {
  int64_t value = 0;
  uint32_t load = kNoLoad;
  std::size_t sizeClass = SIZE_MAX;  // none
  uint32_t window = WindowAssignment::kUntimed;
};

// How ExplainTail packs a stage's values with their keys into one number
// each, from the lowest bits up: the window (where windowBits), the load, the
// size class, and the value's offset from the least; where that takes more
// than 63 bits, it sorts records instead.
struct KeyPacking {
  static constexpr int kClassBits = 7;  // kPowerClasses and none
  int64_t least = 0;
  int offsetBits = 0, loadBits = 0, windowBits = 0;
  bool Packs() const { return offsetBits + kClassBits + loadBits + windowBits <= 63; }
};
// Of the values, with room for the group's windows where given.
KeyPacking PackingOf(std::span<const int64_t> values, uint32_t mostLoad, std::optional<std::size_t> windows);

// What one thread reuses from stage to stage.
struct TailScratch {
  std::vector<uint64_t> counts, kinds, loadRanks;
  std::vector<uint32_t> loads;
  std::vector<int64_t> sample, bracket;
  std::vector<ValueKey> records;
};

// The tail above percentile `p` of one stage of the group: `values` holds the
// stage's values in the timeline's order of the messages that have it, and
// is left sorted, as SortValues sorts it with `sortScratch`, in no more room.
// Explanations at `alpha` over the stage's values tested (KeepFamilyWise
// bounds them over all stages), the slope's interval at it; whether the line
// is said is SizeStated's to tell, once the group's sizes are profiled.
// `packing` is PackingOf the values; `windowFigures`, where given, meets
// each value of a window in the one pass over them sorted, where `packing`
// packs them with their windows.
StageTail ExplainTail(const TailMessages& messages, std::size_t stage, LatencyValues& values, const KeyPacking& packing,
                      const Percentile& p, double alpha, LatencyValues& sortScratch, TailScratch& scratch,
                      AscendingWindowFigures* windowFigures = nullptr);

// Whether the stage's line is said: its slope's interval excludes 0, and its
// rise over the group's sizes from p1 to p99 is at least kSizeRiseStated of
// the stage's p50 (of `sorted`, its values ascending).
bool SizeStated(const StageTail& tail, const SizeProfile& sizes, std::span<const int64_t> sorted);

// Keeps of each stage's explanations those that hold over all the stages'
// values tested together, so that where no value goes with any stage's tail
// the chance of reporting one is at most alpha; returns that family's size.
uint64_t KeepFamilyWise(std::span<std::optional<StageTail>> stages, double alpha);

// Exact sums of pairs, for a line or a correlation: added without a check
// each, and trusted only where the greatest magnitudes show that none of them
// could have left 128 bits.
struct PairSums {
  uint64_t n = 0;
  __int128 x = 0, y = 0, xx = 0, xy = 0, yy = 0;
  uint64_t mostX = 0, mostY = 0;  // magnitudes
  void Add(int64_t a, int64_t b) {
    ++n;
    const __int128 wa = a, wb = b;
    Wrap(x, wa);
    Wrap(y, wb);
    Wrap(xx, wa * wa);
    Wrap(xy, wa * wb);
    Wrap(yy, wb * wb);
    mostX = std::max(mostX, Magnitude(a));
    mostY = std::max(mostY, Magnitude(b));
  }
  bool Fits() const;

 private:
  static uint64_t Magnitude(int64_t v) { return v < 0 ? -static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }
  // Adds modulo 2^128, which is exact wherever Fits() holds.
  static void Wrap(__int128& sum, __int128 term) {
    sum = static_cast<__int128>(static_cast<unsigned __int128>(sum) + static_cast<unsigned __int128>(term));
  }
};
std::optional<SizeLine> FitLine(const PairSums& sums, double alpha);
std::optional<double> Correlation(const PairSums& sums);

}  // namespace latencylog
