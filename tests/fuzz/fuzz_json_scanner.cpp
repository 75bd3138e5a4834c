// The JSON scanner on arbitrary bytes: it must never crash or read out of
// bounds, and where the bytes are valid UTF-8 without surrogate escapes it
// must accept exactly what simdjson accepts (beyond simdjson's own limits).

#include <simdjson.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "latencylog/read/json_scanner.h"

namespace {

bool HasSurrogateEscape(std::string_view text) {
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] == '\\' && text[i + 1] == 'u' && (text[i + 2] == 'd' || text[i + 2] == 'D')) return true;
  }
  return false;
}

bool IsSimdjsonLimit(simdjson::error_code error) {
  return error == simdjson::DEPTH_ERROR || error == simdjson::NUMBER_ERROR || error == simdjson::NUMBER_OUT_OF_RANGE ||
         error == simdjson::CAPACITY || error == simdjson::MEMALLOC;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool accepted = !latencylog::JsonScanner::Validate(text).has_value();
  if (!simdjson::validate_utf8(text.data(), text.size()) || HasSurrogateEscape(text)) return 0;
  static simdjson::dom::parser parser;
  const simdjson::error_code error = parser.parse(simdjson::padded_string(text)).error();
  if (IsSimdjsonLimit(error)) return 0;
  if (accepted != (error == simdjson::SUCCESS)) std::abort();
  return 0;
}
