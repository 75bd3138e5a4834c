// Micro-benchmarks of the hot pieces, on lines from the workload generator's shape.

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "latencylog/chart/chart_model.h"
#include "latencylog/chart/chart_page.h"
#include "latencylog/read/event_line_decoder.h"
#include "latencylog/stats/model/value_sort.h"
#include "latencylog/stats/read/summary_file_reader.h"
#include "latencylog/summary/fold.h"
#include "latencylog/summary/summary.h"
#include "latencylog/summary/summary_writer.h"
#include "latencylog/text/html_escape.h"

namespace {

using namespace latencylog;

std::string EventLine(std::string_view name, uint64_t id) {
  return "{\"ts_unix_nano\":1797465600000351393,\"node_role\":\"sender\",\"node_id\":\"node-a-3\",\"event\":\"" +
         std::string(name) + "\",\"message_type\":\"chat\",\"message_id\":" + std::to_string(id) +
         ",\"from\":\"node-a-3\",\"to\":\"node-b-3\",\"body_size\":512}";
}

// Each fast path is timed beside the path it short-cuts, as a pair named
// X_Fast and X_Full: when a pair's ratio falls to about one, the shortcut no
// longer pays for the code it costs. HACKING.md maps them.

// Each line decoded in turn by one decoder, through `decode`: its shortcut or its grammar.
void DecodeEach(benchmark::State& state, const std::vector<std::string>& lines,
                Error (EventLineDecoder::*decode)(std::string_view, Event&)) {
  EventLineDecoder decoder;
  Event event;
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& line : lines) {
      benchmark::DoNotOptimize((decoder.*decode)(line, event));
      benchmark::DoNotOptimize(event);
      bytes += line.size();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

const std::vector<std::string> kEventLines = {EventLine("A_TX_SOFTWARE", 123456)};

// The compact-line shortcut against the full grammar.
void BM_EventLine_Fast(benchmark::State& state) { DecodeEach(state, kEventLines, &EventLineDecoder::Decode); }
void BM_EventLine_Full(benchmark::State& state) { DecodeEach(state, kEventLines, &EventLineDecoder::DecodeByGrammar); }
BENCHMARK(BM_EventLine_Fast);
BENCHMARK(BM_EventLine_Full);

// The key-order guess: lines that keep one key order (every guess right)
// against lines whose order changes each time (every guess wrong).
const std::vector<std::string> kEventLinesInTwoOrders = {
    EventLine("A_TX_SOFTWARE", 123456),
    "{\"event\":\"A_TX_SCHED\",\"message_id\":123456,\"ts_unix_nano\":1797465600000351393,\"to\":\"node-b-3\","
    "\"from\":\"node-a-3\",\"body_size\":512,\"message_type\":\"chat\",\"node_id\":\"node-a-3\",\"node_role\":"
    "\"sender\"}"};

void BM_KeyOrderGuess_Fast(benchmark::State& state) {
  DecodeEach(state, {kEventLines[0], kEventLines[0]}, &EventLineDecoder::Decode);
}
void BM_KeyOrderGuess_Full(benchmark::State& state) {
  DecodeEach(state, kEventLinesInTwoOrders, &EventLineDecoder::Decode);
}
BENCHMARK(BM_KeyOrderGuess_Fast);
BENCHMARK(BM_KeyOrderGuess_Full);

void BM_DecodeLineWithEscapes(benchmark::State& state) {
  const std::vector<std::string> lines = {
      "{\"ts_unix_nano\":1797465600000351393,\"event\":\"A_APP_PREP_BEGIN\",\"message_type\":\"file\","
      "\"message_id\":7,\"from\":\"node-a-1\",\"to\":\"node-b-1\",\"file_name\":\"r\\u00e9sum\\u00e9 "
      "\\\"nightly\\\"\\n-7.bin\",\"tags\":{\"host\":\"rack-7\",\"n\":[1,2.5,true]}}"};
  DecodeEach(state, lines, &EventLineDecoder::Decode);
}
BENCHMARK(BM_DecodeLineWithEscapes);

// The business event names' collision-free hash against trying each name.
const std::vector<std::string> kEventNames = {"A_TX_SCHED", "B_PERSIST_END", "NODE_HEARTBEAT", "B_RX_SOFTWARE",
                                              "A_APP_PREP_BEGIN"};

void BM_BusinessEventName_Fast(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& name : kEventNames) benchmark::DoNotOptimize(FindBusinessEvent(name));
  }
}
void BM_BusinessEventName_Full(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& name : kEventNames) {
      const auto* found = std::find(kBusinessEventNames.begin(), kBusinessEventNames.end(), name);
      benchmark::DoNotOptimize(found);
    }
  }
}
BENCHMARK(BM_BusinessEventName_Fast);
BENCHMARK(BM_BusinessEventName_Full);

// Events of many messages, nine each, interleaved as in a log.
void BM_Fold(benchmark::State& state) {
  const uint64_t messages = static_cast<uint64_t>(state.range(0));
  const std::string_view from[] = {"node-a-0", "node-a-1", "node-a-2"}, to[] = {"node-b-0", "node-b-1", "node-b-2"};
  std::vector<Event> events;
  for (uint64_t id = 0; id < messages; ++id) {
    for (std::string_view name : kBusinessEventNames) {
      Event event;
      event.Name = name;
      event.MessageType = "chat";
      event.MessageID = id;
      event.From = from[id % 3];
      event.To = to[id % 3];
      event.TsUnixNano = static_cast<int64_t>(id * 1000);
      event.HasTsUnixNano = true;
      events.push_back(std::move(event));
    }
  }
  for (auto _ : state) {
    MessageFold fold;
    for (const Event& event : events) fold.Add(event);
    benchmark::DoNotOptimize(std::move(fold).Finish());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(events.size()));
}
// At a million messages the index is far beyond the cache: what the held-back
// event and the index's huge pages are for.
BENCHMARK(BM_Fold)->Arg(100000)->Arg(1000000);

Summary CompleteSummary() {
  Summary summary;
  summary.MessageType = "file";
  summary.MessageID = 123456;
  summary.From = "node-a-1";
  summary.To = "node-b-1";
  summary.FileName = "capture-123456.bin";
  summary.BodySize = 1455928;
  int64_t ts = 1797465600000000000;
  for (std::size_t e = 0; e < kBusinessEventCount; ++e) {
    summary.Timestamps.RecordEarliest(static_cast<BusinessEvent>(e), ts);
    ts += 123457;
  }
  completeSummary(summary);
  return summary;
}

// Times `write(out)` into a buffer emptied before each; the bytes processed are
// `bytesEach` a time, or what was written.
template <typename Write>
void TimeWrites(benchmark::State& state, Write write, std::size_t bytesEach = 0) {
  TextBuffer out;
  for (auto _ : state) {
    out.clear();
    write(out);
    benchmark::DoNotOptimize(out.view().data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytesEach > 0 ? bytesEach : out.size()));
}

void BM_EncodeSummaryLine(benchmark::State& state) {
  const Summary summary = CompleteSummary();
  TimeWrites(state, [&](TextBuffer& line) { AppendSummaryLine(line, summary); });
}
BENCHMARK(BM_EncodeSummaryLine);

void BM_RenderChartRow(benchmark::State& state) {
  const Summary summary = CompleteSummary();
  summaryChartRow row;
  TimeWrites(state, [&](TextBuffer& html) {
    buildSummaryChartRow(summary, row);
    AppendChartRow(html, row);
  });
}
BENCHMARK(BM_RenderChartRow);

// latency-stats' shortcut for the lines latency-summary writes against simdjson.
std::string SummaryLine() {
  TextBuffer line;
  AppendSummaryLine(line, CompleteSummary());
  return std::string(line.view().substr(0, line.size() - 1));  // without its line feed
}

void DecodeSummaryLines(benchmark::State& state, Error (SummaryLineDecoder::*decode)(std::string_view, StatsRecord&)) {
  SummaryLineDecoder decoder;
  const simdjson::padded_string line(SummaryLine());  // padded as the line reader pads its lines
  const std::string_view text(line.data(), line.size());
  for (auto _ : state) {
    StatsRecord record;
    benchmark::DoNotOptimize((decoder.*decode)(text, record));
    benchmark::DoNotOptimize(record);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}

void BM_SummaryLine_Fast(benchmark::State& state) { DecodeSummaryLines(state, &SummaryLineDecoder::Decode); }
void BM_SummaryLine_Full(benchmark::State& state) { DecodeSummaryLines(state, &SummaryLineDecoder::DecodeByGrammar); }
BENCHMARK(BM_SummaryLine_Fast);
BENCHMARK(BM_SummaryLine_Full);

// The radix sort of a stage's values against std::sort: 400,000 latencies of
// up to a few milliseconds, as a run holds them.
LatencyValues StageValues() {
  std::mt19937_64 random(7);
  LatencyValues values(400000);
  for (int64_t& value : values) value = 100000 + static_cast<int64_t>(random() % 4000000);
  return values;
}

void BM_SortValues_Fast(benchmark::State& state) {
  const LatencyValues unsorted = StageValues();
  ValueSorter sorter;
  for (auto _ : state) {
    LatencyValues values = unsorted;
    sorter.Sort(values);
    benchmark::DoNotOptimize(values.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(unsorted.size()));
}
void BM_SortValues_Full(benchmark::State& state) {
  const LatencyValues unsorted = StageValues();
  for (auto _ : state) {
    LatencyValues values = unsorted;
    std::sort(values.begin(), values.end());
    benchmark::DoNotOptimize(values.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(unsorted.size()));
}
BENCHMARK(BM_SortValues_Fast);
BENCHMARK(BM_SortValues_Full);

// HTML escaping sixteen bytes at a time against byte by byte, on a chart
// row's subtitle: plain text with a few bytes to replace.
const std::string kSubtitle = "node-a-1 -> node-b-1 | 1455928 bytes | file: capture-123456 <nightly>.bin";

void BM_HTMLEscape_Fast(benchmark::State& state) {
  TimeWrites(
      state, [](TextBuffer& out) { AppendHTMLEscaped(out, kSubtitle); }, kSubtitle.size());
}
void BM_HTMLEscape_Full(benchmark::State& state) {
  TimeWrites(
      state,
      [](TextBuffer& out) {
        for (char c : kSubtitle) AppendHTMLEscaped(out, std::string_view(&c, 1));
      },
      kSubtitle.size());
}
BENCHMARK(BM_HTMLEscape_Fast);
BENCHMARK(BM_HTMLEscape_Full);

}  // namespace

BENCHMARK_MAIN();
