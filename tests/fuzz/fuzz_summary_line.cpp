// The summary line decoder on arbitrary bytes: it must never crash or read out
// of bounds, and its shortcut for the lines latency-summary writes must agree
// with simdjson's reading of every line, record for record and fault for fault.

#include <simdjson.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "latencylog/stats/read/summary_file_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const simdjson::padded_string padded(reinterpret_cast<const char*>(data), size);
  const std::string_view line(padded.data(), padded.size());
  latencylog::SummaryLineDecoder shortcut, grammar;
  latencylog::StatsRecord byGrammar;
  const std::string grammarFault = grammar.DecodeByGrammar(line, byGrammar).message();
  // The second time, the shortcut guesses each key from the line's own order.
  for (int time = 0; time < 2; ++time) {
    latencylog::StatsRecord record;
    const std::string fault = shortcut.Decode(line, record).message();
    if (fault != grammarFault || (fault.empty() && !(record == byGrammar))) {
      std::fprintf(stderr, "the shortcut and simdjson disagree on %.*s: %s against %s\n", static_cast<int>(size),
                   line.data(), fault.empty() ? "a record" : fault.c_str(),
                   grammarFault.empty() ? "a record" : grammarFault.c_str());
      std::abort();
    }
  }
  return 0;
}
