// The JSON scanner on arbitrary bytes: it must never crash or read out of
// bounds, and must accept exactly what simdjson accepts wherever that
// comparison is fair.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "latencylog/json/json_scanner.h"
#include "simdjson_oracle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool accepted = !latencylog::JsonScanner::Validate(text);
  const std::optional<bool> simdjson = SimdjsonAccepts(text);
  if (simdjson && *simdjson != accepted) std::abort();
  return 0;
}
