#pragma once

#include <array>
#include <bit>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "latencylog/json/json_bytes.h"
#include "latencylog/text/utf8.h"

namespace latencylog {

// A cursor for decoding the compact shape of a line in one pass: no white
// space between tokens; strings without escapes, of well-formed UTF-8, taken
// as they stand with no copy; whole numbers of up to nineteen digits, which
// always fit 64 bits. Each step returns false for anything else, or leaves
// it to fail the step after, and the line is then read again by the full
// grammar. The steps that read values are forced inline: as calls, the
// cursor would be stored and reloaded around each.
class CompactCursor {
 protected:
  explicit CompactCursor(std::string_view line) : p_(line.data()), end_(line.data() + line.size()) {}

  bool Take(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  [[gnu::always_inline]] bool String(std::string_view* text) {
    if (!Take('"')) return false;
    const char* close = p_;
    while (true) {
      close = json_scan::SkipPlainStringBytes(close, end_);
      if (close == end_) return false;
      if (*close == '"') break;
      if (json_scan::ClassOf(*close) != json_scan::kNonASCII) return false;
      const std::size_t length = WellFormedUTF8Length(Bytes(close), Bytes(end_));
      if (length == 0) return false;
      close += length;
    }
    *text = std::string_view(p_, static_cast<std::size_t>(close - p_));
    p_ = close + 1;
    return true;
  }

  // The byte after the digits is left to the step after: a value is followed
  // only by ',', '}' or the line's end, which no fraction, exponent or
  // twentieth digit is, so that such a number fails there.
  [[gnu::always_inline]] bool WholeNumber(bool* negative, uint64_t* magnitude) {
    *negative = Take('-');
    const char* first = p_;
    p_ = json_scan::ReadSafeDigits(p_, end_, magnitude);
    return p_ != first && (*first != '0' || p_ - first == 1);
  }

  [[gnu::always_inline]] bool SignedInteger(int64_t* target) {
    bool negative;
    uint64_t magnitude;
    if (!WholeNumber(&negative, &magnitude)) return false;
    if (magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0)) return false;
    // Unsigned negation, then conversion modulo 2^64: exact for -2^63 as well.
    *target = static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
    return true;
  }

  bool UnsignedInteger(uint64_t* target) {
    bool negative;
    return WholeNumber(&negative, target) && !negative;
  }

  static const unsigned char* Bytes(const char* p) { return reinterpret_cast<const unsigned char*>(p); }

  const char* p_;
  const char* const end_;
};

}  // namespace latencylog
