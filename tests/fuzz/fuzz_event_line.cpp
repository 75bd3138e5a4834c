// The line decoder on arbitrary bytes: it must never crash or read out of
// bounds; its shortcut for compact lines must agree with the general grammar,
// event for event and fault for fault; where the bytes are valid UTF-8 without
// surrogate escapes, whatever simdjson refuses as JSON it must refuse too
// (beyond simdjson's own limits); and an event it accepts, written back out as
// a line, must decode the same.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "latencylog/read/event_line_decoder.h"
#include "latencylog/text/json_string.h"
#include "latencylog/text/number_format.h"
#include "owned_event.h"
#include "simdjson_oracle.h"

namespace {

using latencylog::AppendDecimal;
using latencylog::AppendJSONString;

std::string EventLine(const OwnedEvent& e) {
  latencylog::TextBuffer line;
  line += "{\"ts_unix_nano\":";
  if (e.HasTsUnixNano) {
    AppendDecimal(line, e.TsUnixNano);
  } else {
    line += "null";
  }
  const std::pair<const char*, const std::string*> strings[] = {
      {"node_role", &e.NodeRole}, {"node_id", &e.NodeID}, {"event", &e.Name},        {"message_type", &e.MessageType},
      {"from", &e.From},          {"to", &e.To},          {"file_name", &e.FileName}};
  for (const auto& [key, value] : strings) {
    ((line += ",\"") += key) += "\":";
    AppendJSONString(line, *value);
  }
  line += ",\"message_id\":";
  AppendDecimal(line, e.MessageID);
  line += ",\"body_size\":";
  AppendDecimal(line, e.BodySize);
  line += '}';
  return std::string(line.view());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  latencylog::EventLineDecoder grammar;
  latencylog::Event byGrammar;
  const latencylog::Error grammarFault = grammar.DecodeByGrammar(line, byGrammar);
  const auto agrees = [&](const latencylog::Error& fault, const latencylog::Event& view) {
    return fault ? grammarFault && grammarFault.message() == fault.message()
                 : !grammarFault && OwnedCopyOf(byGrammar) == OwnedCopyOf(view);
  };

  // The second time, the decoder guesses each key from the line's own order.
  latencylog::EventLineDecoder decoder;
  latencylog::Event view;
  latencylog::Error fault;
  for (int pass = 0; pass < 2; ++pass) {
    fault = decoder.Decode(line, view);
    if (!agrees(fault, view)) {
      std::fprintf(stderr, "the shortcut and the grammar disagree\n");
      std::abort();
    }
  }
  const bool accepted = !fault;

  if (accepted && SimdjsonAccepts(line) == false) {
    std::fprintf(stderr, "accepted what simdjson refuses\n");
    std::abort();
  }

  if (accepted) {
    const OwnedEvent event = OwnedCopyOf(view);
    const std::string again = EventLine(event);
    latencylog::Event reread;
    if (decoder.Decode(again, reread) || OwnedCopyOf(reread) != event) {
      std::fprintf(stderr, "written back and decoded again, the event changed: %s\n", again.c_str());
      std::abort();
    }
  }
  return 0;
}
