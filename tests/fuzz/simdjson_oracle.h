#pragma once

#include <simdjson.h>

#include <optional>
#include <string_view>

// Whether simdjson accepts `text` as one JSON document; nothing where holding
// our rules against it would not be fair: ill-formed UTF-8 and surrogate
// escapes (which we replace by U+FFFD where simdjson refuses), and refusals
// that come from simdjson's own limits rather than from the grammar.
inline std::optional<bool> SimdjsonAccepts(std::string_view text) {
  if (!simdjson::validate_utf8(text.data(), text.size())) return std::nullopt;
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] == '\\' && text[i + 1] == 'u' && (text[i + 2] == 'd' || text[i + 2] == 'D')) return std::nullopt;
  }
  static simdjson::dom::parser parser;
  const simdjson::error_code error = parser.parse(simdjson::padded_string(text)).error();
  if (error == simdjson::DEPTH_ERROR || error == simdjson::NUMBER_ERROR || error == simdjson::NUMBER_OUT_OF_RANGE ||
      error == simdjson::CAPACITY || error == simdjson::MEMALLOC) {
    return std::nullopt;
  }
  return error == simdjson::SUCCESS;
}
