// A whole run from fuzzer bytes: a few bytes of options and of B's clock (an
// offset, a drift, a step at some message), then a few bytes a message (its
// type and route, which timestamps it has, the time since the one before, its
// four stages and its body size), so that the messages lie near each other in
// time as real ones do and every model meets steps, drifts, gaps and stalls.
// The run goes through gathering, every model, the figures, the gates, a
// history of it and a baseline, and every writer; none may crash.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "latencylog/stats/figures/history.h"
#include "latencylog/stats/figures/run_request.h"
#include "latencylog/stats/judge/gate.h"
#include "latencylog/stats/page/report_page.h"
#include "latencylog/stats/report/report.h"

namespace {

using latencylog::BusinessEvent;

// A cursor over the fuzzer's input that takes bytes off the front. Past the end it yields zeros
// rather than failing, so options and messages are fully defined however short the input is. It
// only views the bytes, so they must outlive it.
class Bytes {
 public:
  explicit Bytes(std::span<const uint8_t> bytes) : rest_(bytes) {}
  bool Empty() const { return rest_.empty(); }
  uint8_t Byte() {
    if (rest_.empty()) return 0;
    const uint8_t byte = rest_.front();
    rest_ = rest_.subspan(1);
    return byte;
  }
  // The first byte read is the most significant. Missing bytes count as zero: with only 0x12 left,
  // Word(2) gives 0x1200.
  uint64_t Word(int bytes) {
    uint64_t word = 0;
    for (int i = 0; i < bytes; ++i) word = word << 8 | Byte();
    return word;
  }

 private:
  std::span<const uint8_t> rest_;
};

// Times are added as unsigned, where overflow wraps, and turned back to signed here; the same sums
// on int64_t would be undefined behaviour on extreme inputs.
int64_t Wrapped(uint64_t value) { return static_cast<int64_t>(value); }

// A stage of a few ns to about 70 ms; the highest class negative, as a clock behind makes it.
int64_t StageTime(uint8_t byte) {
  // The low five bits give a mantissa of 1 to 32, the top three a power of eight: 0x45 is 6 << 6 =
  // 384 ns. Class 7 counts negative microseconds instead: 0xe4 is -5000 ns.
  const int64_t mantissa = 1 + (byte & 0x1f), exponent = byte >> 5;
  return exponent == 7 ? -mantissa * 1000 : mantissa << (3 * exponent);
}

struct Clock {
  int64_t offset = 0, driftPpb = 0, step = 0;
  std::size_t stepAt = 0;  // the message from which B's clock has stepped
  // Turns a time on A's clock into B's reading of it; `since` is the time since the run's start,
  // over which the drift has built up.
  int64_t B(int64_t time, int64_t since, std::size_t message) const {
    // The product needs 128 bits, as a wild run's `since` can fill all 64. One second at 16,000
    // ppb gives 16,000 ns.
    const int64_t drift = static_cast<int64_t>(static_cast<__int128>(since) * driftPpb / 1000000000);
    return Wrapped(static_cast<uint64_t>(time) + static_cast<uint64_t>(offset) + static_cast<uint64_t>(drift) +
                   static_cast<uint64_t>(message >= stepAt ? step : 0));
  }
};

struct Run {
  latencylog::RunRequest request;
  bool baseline = false, wild = false;
  std::vector<latencylog::Gate> gates;
  Clock clock;
};

// Takes eleven bytes from the front, so it must run before RecordsOf, which reads its messages
// from what is left. Changing the order or number of reads changes what every saved input means.
Run OptionsOf(Bytes& bytes) {
  Run run;
  const uint8_t flags = bytes.Byte(), more = bytes.Byte();
  run.request.by = {(flags & 1) != 0, (flags & 2) != 0};
  if (flags & 4) run.request.tail = latencylog::ParsePercentile((flags & 8) ? "90" : "99");
  // The bit turns confidence off, so an input of zeros still exercises the intervals and the
  // history.
  if (!(flags & 16)) run.request.confidence = latencylog::ParseConfidence("95");
  run.baseline = (flags & 32) != 0;
  run.wild = (flags & 64) != 0;
  static constexpr std::array<const char*, 4> kWidths = {"", "1ms", "100ms", "1s"};
  run.request.windowText = kWidths[more & 3];
  if (!run.request.windowText.empty()) run.request.window = latencylog::ParseWindowWidth(run.request.windowText);
  // These bits overlap those of `top`. With more = 0x2d the window is 1ms, the digits are 11 % 6 =
  // 5 and top is 1. Zero digits means no histogram log is written.
  run.request.histogramDigits = (more >> 2) % 6;
  run.request.top = more >> 5;
  run.request.page = (flags & 128) != 0;
  for (const char* p : {"50", "90", "99", "99.9"}) run.request.percentiles.push_back(*latencylog::ParsePercentile(p));
  for (const char* text : {"end_to_end.p99>5ms", "a_queue.p50/1ms>1us", "b_processing.max/100ms>=1ms"}) {
    latencylog::Gate gate;
    if (!latencylog::ParseGate(text, &gate)) run.gates.push_back(gate);
    // The builder is made from this request, so the stages with windowed gates must be marked
    // before anything is gathered.
    if (gate.window) run.request.gatedStages[gate.stage] = true;
  }
  // The cast to a signed type of the same width makes half the values negative: 0xffff is -1, a
  // drift of -16 ppb.
  run.clock.driftPpb = static_cast<int16_t>(bytes.Word(2)) * int64_t{16};
  run.clock.step = static_cast<int32_t>(bytes.Word(4));
  // One byte, so the step falls within the first 256 messages; at 0 every message is already past
  // it.
  run.clock.stepAt = bytes.Byte();
  run.clock.offset = static_cast<int16_t>(bytes.Word(2)) * int64_t{1000};
  return run;
}

// The timestamps a message has, of the fold's required ones and B_RX_SOFTWARE: most have all.
bool Has(uint8_t mask, BusinessEvent event) {
  // At most one event is dropped, the one whose enum value is mask % 8: a mask of 10 drops event
  // 2.
  if (mask < 8) return true;
  return event != static_cast<BusinessEvent>(mask % 8);
}

// A message takes eight bytes, or sixteen in a wild run. A last one cut short is filled up with
// zeros, and the cap of 2048 bounds the time one input can take.
std::vector<latencylog::StatsRecord> RecordsOf(Bytes& bytes, const Run& run) {
  static constexpr std::array<std::string_view, 4> kTypes = {"ORDER", "QUOTE", "m", "\x1b[1m\xe2\x80\xae"};
  static constexpr std::array<std::string_view, 4> kNodes = {"a", "b", "c", "<&>"};
  std::vector<latencylog::StatsRecord> records;
  const uint64_t start = 1765800000000000000;
  int64_t time = Wrapped(start);
  while (!bytes.Empty() && records.size() < 2048) {
    const uint8_t what = bytes.Byte(), gap = bytes.Byte();
    // A wild run takes any 64-bit time, so messages may go backwards or lie far apart. Otherwise
    // the gap is at least 1 ns and time only rises: 0x52 adds 3 << 10 = 3072 ns.
    time = run.wild ? Wrapped(bytes.Word(8))
                    : Wrapped(static_cast<uint64_t>(time) + ((uint64_t{1} + (gap & 0x0f)) << 2 * (gap >> 4)));
    latencylog::StatsRecord record;
    record.MessageType = kTypes[what & 3];
    record.From = kNodes[(what >> 2) & 3];
    // The next node in the ring, so a message never goes to its own sender.
    record.To = kNodes[((what >> 2) + 1) & 3];
    record.MessageID = records.size();
    const uint8_t mask = bytes.Byte();
    std::array<int64_t, 4> stages{};
    for (int64_t& stage : stages) stage = StageTime(bytes.Byte());
    const uint8_t size = bytes.Byte();
    // 255 leaves the body size unset; 0x23 gives 4 << 2 = 16.
    if (size != 255) record.BodySize = int64_t{1 + (size & 0x0f)} << (size >> 4);
    const auto add = [&](BusinessEvent event, uint64_t ts) {
      // The high bits of `what` can only push the mask past 8, making some event go missing; which
      // one depends on `mask` alone.
      if (Has(mask >> 4 | (what & 0xf0), event)) record.Timestamps.RecordEarliest(event, Wrapped(ts));
    };
    const uint64_t sched = static_cast<uint64_t>(time) + static_cast<uint64_t>(stages[0]);
    const uint64_t sent = sched + static_cast<uint64_t>(stages[1]);
    // The moment of sending is moved onto B's clock before the third stage is added, so offset,
    // drift and step show up in the latency between the nodes, while A's own stages stay free of
    // them.
    const uint64_t received = static_cast<uint64_t>(run.clock.B(
                                  Wrapped(sent), Wrapped(static_cast<uint64_t>(time) - start), records.size())) +
                              static_cast<uint64_t>(stages[2]);
    add(BusinessEvent::kAAppPrepBegin, static_cast<uint64_t>(time));
    add(BusinessEvent::kATxSched, sched);
    add(BusinessEvent::kATxSoftware, sent);
    add(BusinessEvent::kBRxSoftware, received - static_cast<uint64_t>(stages[2]) / 4);
    add(BusinessEvent::kBAppRecv, received);
    add(BusinessEvent::kBPersistEnd, received + static_cast<uint64_t>(stages[3]));
    // Taken from the timestamps the record kept, not from `stages`, so dropped events affect the
    // latencies too.
    for (std::size_t i = 0; i < latencylog::kStageLatencies.size(); ++i) {
      const latencylog::StageLatency& stage = latencylog::kStageLatencies[i];
      record.Latencies[i] = latencylog::subtractIfPresent(record.Timestamps, stage.end, stage.begin);
    }
    records.push_back(record);
  }
  return records;
}

// The run of `records`, or none where its windows are refused.
std::optional<latencylog::RunStats> Gathered(std::span<const latencylog::StatsRecord> records, const Run& run,
                                             latencylog::RunRole role) {
  latencylog::RunStatsBuilder builder = latencylog::BuilderFor(run.request, role);
  for (const latencylog::StatsRecord& record : records) {
    // A refusal is an ordinary outcome for such times, not a failure of the fuzz target.
    if (builder.Add(record)) return std::nullopt;
  }
  latencylog::RunStats stats;
  if (latencylog::FinishGathering(std::move(builder), {"fuzz.jsonl"}, run.request, role, "this run",
                                  latencylog::Workers(1), stats)) {
    return std::nullopt;
  }
  return stats;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Bytes bytes({data, size});
  const Run run = OptionsOf(bytes);
  const std::vector<latencylog::StatsRecord> records = RecordsOf(bytes, run);
  std::optional<latencylog::RunStats> stats = Gathered(records, run, latencylog::RunRole::kJudged);
  if (!stats) return 0;
  std::optional<latencylog::RunStats> baseline;
  if (run.baseline) {
    // The baseline is the first half of the same messages; a run of one message gets an empty
    // baseline.
    baseline = Gathered(std::span(records).first(records.size() / 2), run, latencylog::RunRole::kBaseline);
  }
  latencylog::FigureRequest request;
  request.percentiles = run.request.percentiles;
  request.confidence = run.request.confidence;
  request.intervals = true;
  request.page = run.request.page;
  request.sums = true;
  // Each gate adds what it needs to the request, so this must come before the figures are made.
  for (const latencylog::Gate& gate : run.gates) latencylog::AskFor(gate, request);
  // The baseline is only pointed to here, as it is moved from further down; the two calls cannot
  // change places.
  const latencylog::RunFigures figures =
      latencylog::FigureRun(std::move(*stats), baseline ? &*baseline : nullptr, request);
  std::optional<latencylog::RunFigures> baselineFigures;
  if (baseline) {
    request.windows.clear();
    request.page = false;
    baselineFigures = latencylog::FigureRun(std::move(*baseline), nullptr, request);
  }
  for (const latencylog::Gate& gate : run.gates) {
    // A relative gate is judged against a baseline, so it is skipped where there is none.
    if (!gate.relative || baselineFigures) latencylog::EvaluateGate(gate, figures);
  }
  latencylog::ReportOptions options;
  options.percentiles = run.request.percentiles;
  options.confidence = run.request.confidence;
  options.intervals = true;
  std::optional<latencylog::HistoryFigures> history;
  // The history needs a confidence level. The baseline goes in first, as the earlier run; without
  // one the history holds this run alone.
  if (options.confidence) {
    std::vector<latencylog::RunPoints> runs;
    if (baselineFigures) runs.push_back(latencylog::PointsOf(*baselineFigures));
    runs.push_back(latencylog::PointsOf(figures));
    history = latencylog::FigureHistory(std::move(runs), *options.confidence);
  }
  const latencylog::RunFigures* against = baselineFigures ? &*baselineFigures : nullptr;
  const latencylog::HistoryFigures* past = history ? &*history : nullptr;
  latencylog::TextBuffer table, json, page, metrics, log;
  latencylog::WriteReportTable(figures, against, options, table);
  if (history) latencylog::WriteHistoryTable(*history, options, table);
  latencylog::WriteReportJSON(&figures, against, past, options, {}, json);
  if (run.request.page) latencylog::AppendReportHTML(page, &figures, past, options);
  latencylog::AppendReportOpenMetrics(metrics, figures);
  if (run.request.histogramDigits > 0) latencylog::AppendReportHdrLog(log, figures);
  return 0;
}
