#include "latencylog/stats/figures/run_stats.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "latencylog/stats/threads/job_graph.h"

namespace latencylog {

std::optional<int64_t> StageStats::Min() const {
  if (sorted.empty()) return std::nullopt;
  return sorted.front();
}

std::optional<int64_t> StageStats::Max() const {
  if (sorted.empty()) return std::nullopt;
  return sorted.back();
}

namespace {

// sum / n to the nearest integer, halves away from zero.
int64_t RoundedQuotient(__int128 sum, __int128 n) {
  const __int128 quotient = sum / n;
  const __int128 remainder = sum % n;
  // |remainder| * 2 >= n moves one step outwards.
  const __int128 twice = remainder < 0 ? -remainder * 2 : remainder * 2;
  if (twice >= n) return static_cast<int64_t>(quotient + (sum < 0 ? -1 : 1));
  return static_cast<int64_t>(quotient);
}

}  // namespace

std::optional<int64_t> MeanOf(std::span<const int64_t> values) {
  if (values.empty()) return std::nullopt;
  __int128 sum = 0;
  for (int64_t value : values) sum += value;
  return RoundedQuotient(sum, static_cast<__int128>(values.size()));
}

std::optional<int64_t> StageStats::Mean() const {
  if (sorted.empty()) return std::nullopt;
  return RoundedQuotient(sum, static_cast<__int128>(sorted.size()));
}

std::optional<int64_t> StageStats::At(const Percentile& p) const {
  if (sorted.empty()) return std::nullopt;
  return sorted[NearestRank(p, sorted.size()) - 1];
}

StageStats::Interval StageStats::IntervalOf(const Percentile& p, double alpha) const {
  const RankInterval ranks = PercentileRanks(sorted.size(), PercentFraction(p), alpha);
  Interval interval;
  if (ranks.lower) interval.lower = sorted[*ranks.lower - 1];
  if (ranks.upper) interval.upper = sorted[*ranks.upper - 1];
  return interval;
}

namespace {

// The distinct names in byte order, and where each of `names` is among them.
std::vector<std::string> Numbered(const std::vector<std::string>& names, std::vector<uint32_t>& index) {
  std::vector<std::string> distinct = names;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  index.clear();
  for (const std::string& name : names) {
    index.push_back(static_cast<uint32_t>(std::lower_bound(distinct.begin(), distinct.end(), name) - distinct.begin()));
  }
  return distinct;
}

// Whether a group has enough messages for any of its stages to have a tail.
bool HasTail(const GroupTally& group) { return group.messages >= static_cast<int64_t>(kTailClassValues); }

// Numbers the kinds of a group's messages from 0 in its own tables, in the
// order the builder met them (of `kinds` in all): by marks where they are no
// more than the messages, else by search. Returns the builder's of each.
std::vector<uint32_t> Renumber(std::vector<MessageTraits, HugePageAllocator<MessageTraits>>& traits,
                               std::size_t kindsMet) {
  constexpr uint32_t kUnseen = UINT32_MAX;
  std::vector<uint32_t> kinds;  // the builder's, of each of the group's
  std::vector<uint32_t> localOf;
  const bool marked = kindsMet <= traits.size();
  if (marked) {
    localOf.assign(kindsMet, kUnseen);
    for (const MessageTraits& message : traits) localOf[message.Kind()] = 0;
    for (uint32_t kind = 0; kind < kindsMet; ++kind) {
      if (localOf[kind] == kUnseen) continue;
      localOf[kind] = static_cast<uint32_t>(kinds.size());
      kinds.push_back(kind);
    }
  } else {
    for (const MessageTraits& message : traits) kinds.push_back(message.Kind());
    std::sort(kinds.begin(), kinds.end());
    kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
  }
  for (MessageTraits& message : traits) {
    const uint32_t local =
        marked ? localOf[message.Kind()]
               : static_cast<uint32_t>(std::lower_bound(kinds.begin(), kinds.end(), message.Kind()) - kinds.begin());
    message.kindAndSized = local | (message.kindAndSized & MessageTraits::kSized);
  }
  return kinds;
}

// What the finishing jobs do for the groups' tails: each group prepared (its
// kinds numbered anew), the run's loads counted once, each stage explained as
// it is sorted, each group's traits let go of once its jobs are done.
class Tails {
 public:
  // `owned` the kept arrays of each group it may change: the gathered ones, or copies of them.
  Tails(const std::vector<MessageKind>& kinds, bool traitsKept, const std::vector<GatheredGroup*>& groups,
        const std::vector<GroupKept*>& owned, const FinishPlan& plan, unsigned threads)
      : kinds_(kinds), groups_(groups), owned_(owned), plan_(plan) {
    if (!plan.tail || !traitsKept) return;
    frames_.resize(groups.size());
    scratch_.resize(threads);
  }
  bool On() const { return !frames_.empty(); }

  // The group's kinds numbered in its own tables, before its stages are explained.
  void Prepare(std::size_t g, GroupStats& group) {
    if (!On() || !HasTail(group)) return;
    group.tail = std::make_shared<GroupTail>();
    std::vector<std::string> types, routes;
    for (const uint32_t kind : Renumber(owned_[g]->traits, kinds_.size())) {
      types.push_back(kinds_[kind].type);
      routes.push_back(kinds_[kind].from + " -> " + kinds_[kind].to);
    }
    group.tail->types = Numbered(types, frames_[g].kindTypes);
    group.tail->routes = Numbered(routes, frames_[g].kindRoutes);
  }

  // Every message's load, counted among all times of the run: the run's own
  // laid out in at most `pieces` (LayLoads), spread into them part by part
  // (SpreadLoads), each piece sorted (SortLoads) and, once all are, placed
  // (PlaceLoads) and counted (CountPiece), then every other group's among
  // them (FinishLoads).
  void LayLoads(std::size_t pieces) {
    // No group has more messages than all of them.
    if (!HasTail(groups_.front()->tally)) return;
    // The other groups' loads are counted among the run's times: sorted only for them.
    const bool othersCount = std::any_of(groups_.begin() + 1, groups_.end(),
                                         [](const GatheredGroup* group) { return HasTail(group->tally); });
    runLoads_.emplace(groups_.front()->kept.timeline, plan_.series->width, othersCount ? &runTimes_ : nullptr,
                      frames_.front().loads);
    laid_ = runLoads_->Lay(pieces);
  }
  void SpreadLoads(std::size_t part) {
    if (part < laid_) runLoads_->Spread(part);
  }
  void SortLoads(std::size_t piece, LatencyValues& scratch) {
    if (piece < laid_) runLoads_->Sort(piece, scratch);
  }
  void PlaceLoads() {
    if (laid_ > 0) runLoads_->Place();
  }
  void CountPiece(std::size_t piece) {
    if (piece < laid_) runLoads_->Count(piece);
  }
  void FinishLoads() {
    if (!runLoads_) return;
    runLoads_.reset();
    for (std::size_t g = 0; g < groups_.size(); ++g) {
      if (!HasTail(groups_[g]->tally)) continue;
      TailFrame& frame = frames_[g];
      if (g > 0) CountLoads(groups_[g]->kept.timeline, runTimes_, plan_.series->width, frame.loads);
      for (const uint32_t load : frame.loads) {
        if (load != kNoLoad) frame.mostLoad = std::max(frame.mostLoad, load);
      }
    }
    latencylog::Release(runTimes_);
  }

  void Profile(std::size_t g, const GroupStats& group, LatencyValues& buffer) const {
    const GroupKept& kept = *owned_[g];
    if (group.tail) group.tail->sizes = ProfileSizes({kept.traits, kept.wideSizes}, buffer);
  }

  bool Explains(const GroupStats& group, std::size_t values) const { return group.tail && values >= kTailClassValues; }

  // Explains the stage's tail and sorts its values, `sliced` the thread's
  // room to cut them into windows and then to sort in; fills the figures of
  // the stage of the group's series in the pass over them sorted where their
  // keys pack with their windows, else cuts them first. Its histograms are
  // the cut job's.
  void Explain(std::size_t g, std::size_t s, GroupStats& group, const WindowAssignment& windows, LatencyValues& values,
               WindowedValues& sliced, unsigned worker) {
    const GroupKept& kept = *owned_[g];
    const TailFrame& frame = frames_[g];
    const Timeline& timeline = groups_[g]->kept.timeline;
    KeyPacking packing =
        PackingOf(values, frame.mostLoad, group.series ? std::optional(windows.numbers.size()) : std::nullopt);
    std::optional<AscendingWindowFigures> windowFigures;
    if (group.series && packing.Packs()) {
      windowFigures.emplace(*group.series, s);
    } else if (group.series) {
      packing.windowBits = 0;
      FillSeriesStage(*group.series, windows, timeline, s, values, &sliced, {.histograms = false});
    }
    const TailMessages messages{&timeline,        {kept.traits, kept.wideSizes}, frame.kindTypes,
                                frame.kindRoutes, group.tail->types.size(),      group.tail->routes.size(),
                                windows.windowOf, windows.numbers.size(),        frame.loads,
                                frame.mostLoad};
    StageTail tail = ExplainTail(messages, s, values, packing, *plan_.tail, plan_.tailAlpha, sliced.values,
                                 scratch_[worker], windowFigures ? &*windowFigures : nullptr);
    // A window by its place in the run's frame, as the series numbers it, not among the group's windows.
    const auto framed = [&](std::vector<TailExplanation>& listed) {
      for (TailExplanation& value : listed) {
        if (value.attribute == TailAttribute::kWindow)
          value.value = static_cast<std::size_t>(windows.numbers[value.value] - plan_.series->first);
      }
    };
    framed(tail.explanations);
    framed(tail.leading[static_cast<std::size_t>(TailAttribute::kWindow)]);
    group.tail->stages[s] = std::move(tail);
  }

  // Once the group's jobs are done with its traits.
  void Release(std::size_t g) {
    if (!On()) return;
    latencylog::Release(owned_[g]->traits);
    owned_[g]->wideSizes = {};
    frames_[g] = {};
  }

  // Once all stages are in: explanations held over all of them, and whether each line is said.
  void Conclude(GroupStats& group) const {
    if (!group.tail) return;
    if (std::none_of(group.tail->stages.begin(), group.tail->stages.end(),
                     [](const std::optional<StageTail>& stage) { return stage.has_value(); })) {
      group.tail.reset();
      return;
    }
    group.tail->tested = KeepFamilyWise(group.tail->stages, plan_.tailAlpha);
    for (std::size_t s = 0; s < kStageLatencies.size(); ++s) {
      std::optional<StageTail>& tail = group.tail->stages[s];
      if (tail) tail->sizeStated = SizeStated(*tail, group.tail->sizes, group.stages[s].sorted);
    }
  }

 private:
  struct TailFrame {
    std::vector<uint32_t> kindTypes, kindRoutes;  // of each of the group's kinds, as its tail numbers them
    std::vector<uint32_t> loads;                  // of each message
    uint32_t mostLoad = 0;
  };

  const std::vector<MessageKind>& kinds_;
  const std::vector<GatheredGroup*>& groups_;
  const std::vector<GroupKept*>& owned_;
  const FinishPlan& plan_;
  std::vector<TailFrame> frames_;
  std::vector<TailScratch> scratch_;
  LatencyValues runTimes_;  // all the run's times, ascending, until every group's loads are counted
  std::optional<RunLoads> runLoads_;
  std::size_t laid_ = 0;  // pieces
};

// The run of what a builder gathered, worked out by jobs: taken (its values
// sorted where they lie, its memory let go of as each group is done) or left
// as it was, what the jobs change copied first.
class Finishing {
 public:
  Finishing(RunStatsBuilder& builder, std::vector<std::string> inputs, const FinishPlan& plan, unsigned threads,
            bool take)
      : gathered_(builder.Groups()),
        plan_(plan),
        take_(take),
        copies_(take ? 0 : gathered_.size()),
        owned_(gathered_.size()),
        windows_(gathered_.size()),
        sliced_(threads),
        tails_(builder.Kinds(), builder.Keeps().traits, gathered_, owned_, plan, threads),
        percentiles_(std::make_shared<const std::vector<Percentile>>(plan.percentiles)),
        alpha_(plan.confidence ? std::optional<double>(plan.confidence->Alpha()) : std::nullopt),
        gated_(std::find(plan.gatedStages.begin(), plan.gatedStages.end(), true) != plan.gatedStages.end()) {
    run_ = {std::move(inputs), gathered_.front()->tally.messages, std::nullopt, {}, {}, plan.tail};
    if (const std::optional<TimeRange>& times = builder.Times()) run_.start = times->earliest;
    run_.groups.resize(gathered_.size());
    for (std::size_t g = 0; g < gathered_.size(); ++g) {
      owned_[g] = take ? &gathered_[g]->kept : &copies_[g];
      GroupStats& group = run_.groups[g];
      static_cast<GroupTally&>(group) = take ? std::move(gathered_[g]->tally) : gathered_[g]->tally;
      if (take) gathered_[g]->typeCounts.clear();  // they point into the tally taken
      std::sort(group.slowest.begin(), group.slowest.end(), SlowerThan);
    }
  }

  // Per group: its windows first, its clocks beside them and its sizes
  // profiled after them; each stage cut into its windows, then explained or
  // sorted, the explaining waiting on the run's loads; once all are done,
  // what they shared let go of. The group of all messages, the largest,
  // first, and the loads before all.
  RunStats Run(const Workers& workers) && {
    JobGraph jobs;
    std::vector<JobGraph::Id> afterLoads;
    if (tails_.On() && plan_.series) {
      const std::size_t pieces = sliced_.size();
      const JobGraph::Id laid = jobs.Add([this, pieces](unsigned) { tails_.LayLoads(pieces); });
      std::vector<JobGraph::Id> spread, sorted, counted;
      for (std::size_t p = 0; p < pieces; ++p)
        spread.push_back(jobs.Add([this, p](unsigned) { tails_.SpreadLoads(p); }, {laid}));
      for (std::size_t p = 0; p < pieces; ++p) {
        sorted.push_back(jobs.Add([this, p](unsigned worker) { tails_.SortLoads(p, sliced_[worker].values); }, spread));
      }
      const JobGraph::Id placed = jobs.Add([this](unsigned) { tails_.PlaceLoads(); }, sorted);
      for (std::size_t p = 0; p < pieces; ++p) {
        counted.push_back(jobs.Add([this, p](unsigned) { tails_.CountPiece(p); }, {placed}));
      }
      afterLoads.push_back(jobs.Add([this](unsigned) { tails_.FinishLoads(); }, counted));
    }
    for (std::size_t g = 0; g < gathered_.size(); ++g) {
      const JobGraph::Id windowed = jobs.Add([this, g](unsigned) { Window(g); });
      std::vector<JobGraph::Id> done = afterLoads;
      done.push_back(jobs.Add([this, g](unsigned) { Clocks(g); }));
      if (tails_.On()) done.push_back(jobs.Add([this, g](unsigned worker) { Profile(g, worker); }, {windowed}));
      for (std::size_t s = 0; s < kStageLatencies.size(); ++s) {
        std::vector<JobGraph::Id> before = {jobs.Add([this, g, s](unsigned worker) { Cut(g, s, worker); }, {windowed})};
        if (HasTail(gathered_[g]->tally)) before.insert(before.end(), afterLoads.begin(), afterLoads.end());
        done.push_back(jobs.Add([this, g, s](unsigned worker) { Sort(g, s, worker); }, before));
      }
      jobs.Add([this, g](unsigned) { LetGo(g); }, done);
    }
    jobs.Run(workers);
    GatheredGroup& all = *gathered_.front();
    if (gated_) run_.arrivals.timeline = take_ ? std::move(all.kept.timeline) : all.kept.timeline;
    for (GroupStats& group : run_.groups) {
      if (group.series) FinishSeries(*group.series);
      tails_.Conclude(group);
    }
    return std::move(run_);
  }

 private:
  void Window(std::size_t g) {
    const GroupKept& kept = gathered_[g]->kept;
    GroupStats& group = run_.groups[g];
    if (plan_.series) {
      windows_[g] = AssignWindows(kept.timeline, plan_.series->width);
      group.series = StartSeries(windows_[g], *plan_.series, percentiles_, plan_.histogramDigits);
    }
    if (!take_ && tails_.On()) owned_[g]->traits = kept.traits, owned_[g]->wideSizes = kept.wideSizes;
    tails_.Prepare(g, group);
  }

  void Clocks(std::size_t g) {
    GroupKept& kept = gathered_[g]->kept;
    GroupStats& group = run_.groups[g];
    ClockPoints& points = owned_[g]->points;
    if (!take_) points = kept.points;
    if (plan_.series) group.clockModel = ModelClocks(points, *plan_.series, alpha_);
    Release(points);
    group.complete = take_ ? std::move(kept.complete) : kept.complete;
  }

  // The group's sizes profiled, once its window job has its traits ready.
  void Profile(std::size_t g, unsigned worker) { tails_.Profile(g, run_.groups[g], sliced_[worker].values); }

  void Cut(std::size_t g, std::size_t s, unsigned worker) {
    GroupKept& kept = gathered_[g]->kept;
    GroupStats& group = run_.groups[g];
    LatencyValues& values = kept.values[s];
    // Copied before they are sorted, once whatever the number of widths.
    if (g == 0 && plan_.gatedStages[s]) run_.arrivals.stages[s] = values;
    // The series is cut from the values in the order they came, before they
    // are sorted: but for the figures of a stage whose tail is to be
    // explained, which that fills, while the run's loads are counted.
    if (group.series) {
      FillSeriesStage(*group.series, windows_[g], kept.timeline, s, values, &sliced_[worker],
                      {.figures = !tails_.Explains(group, values.size())});
    }
    const StageCounts& counts = gathered_[g]->stages[s];
    group.stages[s] =
        StageStats{counts.count, counts.missing, counts.negative, counts.sum, take_ ? std::move(values) : values};
  }

  void Sort(std::size_t g, std::size_t s, unsigned worker) {
    GroupStats& group = run_.groups[g];
    LatencyValues& values = group.stages[s].sorted;
    if (tails_.Explains(group, values.size())) {
      tails_.Explain(g, s, group, windows_[g], values, sliced_[worker], worker);
    } else {
      SortValues(values, sliced_[worker].values);
    }
  }

  void LetGo(std::size_t g) {
    windows_[g] = {};
    if (take_ && (g > 0 || !gated_)) gathered_[g]->kept.timeline = {};
    tails_.Release(g);
  }

  const std::vector<GatheredGroup*> gathered_;
  const FinishPlan& plan_;
  const bool take_;
  std::vector<GroupKept> copies_;  // of what the jobs change, where the gathered state is left as it was
  std::vector<GroupKept*> owned_;  // what they change: the gathered arrays, or the copies
  std::vector<WindowAssignment> windows_;
  std::vector<WindowedValues> sliced_;  // each thread's one array to cut a stage into windows, then to sort it in
  Tails tails_;
  const std::shared_ptr<const std::vector<Percentile>> percentiles_;
  const std::optional<double> alpha_;
  const bool gated_;
  RunStats run_;
};

}  // namespace

RunStats FinishRun(RunStatsBuilder&& builder, std::vector<std::string> inputs, const FinishPlan& plan,
                   const Workers& workers) {
  RunStats run = Finishing(builder, std::move(inputs), plan, workers.threads(), true).Run(workers);
  builder.ForgetGroups();
  return run;
}

RunStats FinishRunSoFar(const RunStatsBuilder& builder, std::vector<std::string> inputs, const FinishPlan& plan,
                        const Workers& workers) {
  // Left as it was: nothing of it is written to when it is not taken.
  return Finishing(const_cast<RunStatsBuilder&>(builder), std::move(inputs), plan, workers.threads(), false)
      .Run(workers);
}

}  // namespace latencylog
