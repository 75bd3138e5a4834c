#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "latencylog/json/json_scanner.h"
#include "latencylog/read/event.h"

namespace latencylog {

// Decodes one raw log line, strictly: a JSON object (or the literal null) with
// white space around it and nothing else. Keys match the event's JSON keys
// exactly or regardless of letter case; later duplicates win; null leaves a field
// as it was; unknown keys are ignored but their values fully validated. Strings
// are unescaped, and every byte of ill-formed UTF-8 becomes U+FFFD.
class EventLineDecoder {
 public:
  // Deepest nesting of objects and arrays accepted, the event object included.
  static constexpr int kMaxNesting = JsonScanner::kMaxNesting;

  // One buffer per field of the event, for strings that had to be unescaped.
  static constexpr std::size_t kFieldCount = 10;
  using UnescapedFields = std::array<std::string, kFieldCount>;

  // For each field, for an unknown key and for the object's start (the last
  // entry), the field whose key followed it on the last compact line: the
  // lines of one log repeat their key order, so the next key is checked
  // against that guess first. A guess only saves work; keys are still compared
  // in full.
  using KeyOrder = std::array<uint8_t, kFieldCount + 2>;

  // Decodes `line` (without its line end) into `event`, which starts all zero.
  // The event's strings point into `line` or into this decoder and stay valid
  // until the next call. Allocates only while an unescaped string outgrows the
  // longest seen before.
  Error Decode(std::string_view line, Event& event);

  // The same through the general parser alone, which Decode leaves the lines
  // of uncommon shape to: the fuzzer holds the two ways to full agreement.
  Error DecodeByGrammar(std::string_view line, Event& event);

 private:
  UnescapedFields unescapedFields_;
  std::string unescapedKey_;
  KeyOrder keyAfter_{};
};

}  // namespace latencylog
