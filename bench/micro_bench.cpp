// Micro-benchmarks of the hot pieces, on lines from the workload generator's shape.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "latencylog/chart/chart_model.h"
#include "latencylog/chart/chart_page.h"
#include "latencylog/read/event_line_decoder.h"
#include "latencylog/summary/fold.h"
#include "latencylog/summary/summary.h"
#include "latencylog/summary/summary_writer.h"

namespace {

using namespace latencylog;

std::string EventLine(std::string_view name, uint64_t id) {
  return "{\"ts_unix_nano\":1797465600000351393,\"node_role\":\"sender\",\"node_id\":\"node-a-3\",\"event\":\"" +
         std::string(name) + "\",\"message_type\":\"chat\",\"message_id\":" + std::to_string(id) +
         ",\"from\":\"node-a-3\",\"to\":\"node-b-3\",\"body_size\":512}";
}

void DecodeRepeatedly(benchmark::State& state, const std::string& line) {
  EventLineDecoder decoder;
  Event event;
  for (auto _ : state) {
    benchmark::DoNotOptimize(decoder.Decode(line, event));
    benchmark::DoNotOptimize(event);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}

void BM_DecodeLine(benchmark::State& state) { DecodeRepeatedly(state, EventLine("A_TX_SOFTWARE", 123456)); }
BENCHMARK(BM_DecodeLine);

void BM_DecodeLineWithEscapes(benchmark::State& state) {
  DecodeRepeatedly(state,
                   "{\"ts_unix_nano\":1797465600000351393,\"event\":\"A_APP_PREP_BEGIN\",\"message_type\":\"file\","
                   "\"message_id\":7,\"from\":\"node-a-1\",\"to\":\"node-b-1\",\"file_name\":\"r\\u00e9sum\\u00e9 "
                   "\\\"nightly\\\"\\n-7.bin\",\"tags\":{\"host\":\"rack-7\",\"n\":[1,2.5,true]}}");
}
BENCHMARK(BM_DecodeLineWithEscapes);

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
BENCHMARK(BM_Fold)->Arg(100000);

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

void BM_EncodeSummaryLine(benchmark::State& state) {
  const Summary summary = CompleteSummary();
  TextBuffer line;
  for (auto _ : state) {
    line.clear();
    AppendSummaryLine(line, summary);
    benchmark::DoNotOptimize(line.view().data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_EncodeSummaryLine);

void BM_RenderChartRow(benchmark::State& state) {
  const Summary summary = CompleteSummary();
  TextBuffer html;
  summaryChartRow row;
  for (auto _ : state) {
    html.clear();
    buildSummaryChartRow(summary, row);
    AppendChartRow(html, row);
    benchmark::DoNotOptimize(html.view().data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(html.size()));
}
BENCHMARK(BM_RenderChartRow);

}  // namespace

BENCHMARK_MAIN();
