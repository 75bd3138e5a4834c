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

#include "latencylog/error.h"
#include "latencylog/json/json_bytes.h"
#include "latencylog/text/number_format.h"
#include "latencylog/text/utf8.h"

namespace latencylog {

// A strict JSON scanner over one text, one pass, no allocation but for strings
// that must be unescaped: the grammar without any meaning. Every step returns
// false once a fault is recorded; the cursor never moves past the end. Strings
// are unescaped on request, and every byte of ill-formed UTF-8 in them becomes
// U+FFFD. Nesting is iterative, so hostile depth costs a bit per level.
class JsonScanner {
 public:
  // Deepest nesting of objects and arrays accepted.
  static constexpr int kMaxNesting = 10000;

  explicit JsonScanner(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  // Whether `text` is exactly one JSON value with white space around it.
  static Error Validate(std::string_view text) {
    JsonScanner scanner(text);
    scanner.SkipWhitespace();
    if (scanner.SkipValue<kMaxNesting>()) {
      scanner.SkipWhitespace();
      if (scanner.p_ != scanner.end_) scanner.Fail(scanner.p_, "unexpected data after the JSON value");
    }
    return std::move(scanner.fault_);
  }

 protected:
  bool Fail(const char* at, std::string reason) {
    // Where the text broke the rules, and what was expected there.
    fault_ = Error(std::move(reason)).AtColumn(static_cast<std::size_t>(at - begin_) + 1);
    return false;
  }

  bool At(char c) const { return p_ < end_ && *p_ == c; }

  // Compact lines have no white space between tokens, and every white-space
  // byte lies below '!', so one comparison settles most calls.
  void SkipWhitespace() {
    while (p_ < end_ && static_cast<unsigned char>(*p_) <= ' ' && json_scan::IsWhitespace(*p_)) ++p_;
  }

  // A member's key (unescaped into `unescaped` where it has escapes) and its colon.
  bool ParseMemberKey(std::string* unescaped, std::string_view* key) {
    SkipWhitespace();
    if (!At('"')) return Fail(p_, "expected '\"' to begin an object key");
    if (!ParseString(unescaped, key)) return false;
    return ParseColon();
  }

  bool ParseColon() {
    SkipWhitespace();
    if (!At(':')) return Fail(p_, "expected ':' after object key");
    ++p_;
    return true;
  }

  // Reads the digits of a whole JSON number: no fraction, no exponent, no
  // leading zero, no plus sign. `magnitude` saturates; `overflow` tells.
  // Faults name `subject`, e.g. "\"body_size\" must be a whole number or null".
  bool ParseWholeNumber(std::string_view subject, bool* negative, uint64_t* magnitude, bool* overflow) {
    const char* start = p_;
    *negative = At('-');
    if (*negative) ++p_;
    if (p_ == end_ || !json_scan::IsDigit(*p_)) {
      return Fail(start, std::string(subject) + " must be a whole number or null");
    }
    *magnitude = 0;
    *overflow = false;
    if (*p_ == '0') {
      ++p_;
      if (p_ < end_ && json_scan::IsDigit(*p_)) return Fail(p_ - 1, "invalid number: leading zero");
    } else {
      const char* digits = p_;
      p_ = json_scan::ReadSafeDigits(p_, end_, magnitude);
      for (; p_ < end_ && json_scan::IsDigit(*p_); ++p_) {
        const uint64_t digit = static_cast<uint64_t>(*p_ - '0');
        if (p_ - digits == json_scan::kSafeDigits &&
            *magnitude <= (std::numeric_limits<uint64_t>::max() - digit) / 10) {
          *magnitude = *magnitude * 10 + digit;
        } else {
          *overflow = true;
        }
      }
    }
    if (At('.') || At('e') || At('E')) {
      return Fail(start, std::string(subject) + " must be a whole number, without fraction or exponent");
    }
    return true;
  }

  bool ParseLiteral(std::string_view word) {
    if (std::string_view(p_, static_cast<std::size_t>(end_ - p_)).substr(0, word.size()) != word) {
      return Fail(p_, "invalid literal: expected true, false or null");
    }
    p_ += word.size();
    return true;
  }

  // Any JSON number, checked against the grammar only: its value is never used,
  // so magnitude and precision do not matter.
  bool SkipNumber() {
    if (At('-')) ++p_;
    if (p_ == end_ || !json_scan::IsDigit(*p_)) return Fail(p_, "invalid number: expected a digit");
    if (*p_ == '0') {
      ++p_;
    } else {
      SkipDigits();
    }
    if (At('.')) {
      ++p_;
      if (p_ == end_ || !json_scan::IsDigit(*p_)) return Fail(p_, "invalid number: expected a digit after '.'");
      SkipDigits();
    }
    if (At('e') || At('E')) {
      ++p_;
      if (At('+') || At('-')) ++p_;
      if (p_ == end_ || !json_scan::IsDigit(*p_)) return Fail(p_, "invalid number: expected a digit in the exponent");
      SkipDigits();
    }
    return true;
  }

  void SkipDigits() { p_ = json_scan::SkipDigits(p_, end_); }

  // Validates one value, nesting at most `kLevels` deep, and moves past it.
  // Iterative, so that hostile nesting costs a bit per level instead of a stack frame.
  template <int kLevels>
  bool SkipValue() {
    std::bitset<static_cast<std::size_t>(kLevels)> isArray;
    int depth = 0;
    while (true) {
      SkipWhitespace();
      if (p_ == end_) return Fail(p_, "expected a JSON value");
      switch (*p_) {
        case '{':
        case '[': {
          if (depth == kLevels) {
            return Fail(p_, std::string("nesting deeper than ").append(DecimalText(kMaxNesting)).append(" levels"));
          }
          const bool array = *p_ == '[';
          isArray[static_cast<std::size_t>(depth++)] = array;
          ++p_;
          SkipWhitespace();
          if (At(array ? ']' : '}')) {
            ++p_;
            --depth;
            break;
          }
          if (!array && !ParseMemberKey(nullptr, nullptr)) return false;
          continue;
        }
        case '"':
          if (!ParseString(nullptr, nullptr)) return false;
          break;
        case 't':
          if (!ParseLiteral("true")) return false;
          break;
        case 'f':
          if (!ParseLiteral("false")) return false;
          break;
        case 'n':
          if (!ParseLiteral("null")) return false;
          break;
        default:
          if (*p_ != '-' && !json_scan::IsDigit(*p_)) return Fail(p_, "expected a JSON value");
          if (!SkipNumber()) return false;
          break;
      }
      // A value is complete: close what it completes, or step to the next element.
      while (true) {
        if (depth == 0) return true;
        SkipWhitespace();
        const bool array = isArray[static_cast<std::size_t>(depth - 1)];
        if (At(',')) {
          ++p_;
          if (!array && !ParseMemberKey(nullptr, nullptr)) return false;
          break;
        }
        if (!At(array ? ']' : '}')) {
          return Fail(p_,
                      array ? "expected ',' or ']' after array element" : "expected ',' or '}' after object member");
        }
        ++p_;
        --depth;
      }
    }
  }

  // `p_` is at the opening quote. On success `*text` (when asked for) views the
  // decoded string: the line itself when nothing needed decoding, else `*unescaped`.
  // Without `unescaped` the string is only validated.
  bool ParseString(std::string* unescaped, std::string_view* text) {
    const char* start = ++p_;
    while (true) {
      p_ = json_scan::SkipPlainStringBytes(p_, end_);
      if (p_ == end_) return Fail(p_, "unterminated string");
      switch (json_scan::ClassOf(*p_)) {
        case json_scan::kQuote:
          if (text) *text = std::string_view(start, static_cast<std::size_t>(p_ - start));
          ++p_;
          return true;
        case json_scan::kControl: return Fail(p_, "control character in string");
        case json_scan::kNonASCII:
          if (const std::size_t length = WellFormedUTF8Length(Bytes(p_), Bytes(end_))) {
            p_ += length;
            continue;
          }
          break;
      }
      return ParseStringSlowly(start, unescaped, text);  // an escape or ill-formed UTF-8
    }
  }

  bool ParseStringSlowly(const char* start, std::string* unescaped, std::string_view* text) {
    if (unescaped) unescaped->assign(start, p_);
    while (true) {
      if (p_ == end_) return Fail(p_, "unterminated string");
      switch (json_scan::ClassOf(*p_)) {
        case json_scan::kPlain: {
          const char* run = p_;
          p_ = json_scan::SkipPlainStringBytes(p_, end_);
          if (unescaped) unescaped->append(run, p_);
          break;
        }
        case json_scan::kQuote:
          ++p_;
          if (text) *text = *unescaped;
          return true;
        case json_scan::kControl: return Fail(p_, "control character in string");
        case json_scan::kNonASCII: {
          const std::size_t length = WellFormedUTF8Length(Bytes(p_), Bytes(end_));
          if (unescaped) {
            if (length > 0) {
              unescaped->append(p_, length);
            } else {
              unescaped->append(kReplacementCharacter);
            }
          }
          p_ += length > 0 ? length : 1;
          break;
        }
        case json_scan::kBackslash:
          if (!ParseEscape(unescaped)) return false;
          break;
      }
    }
  }

  bool ParseEscape(std::string* unescaped) {
    const char* escape = p_++;
    if (p_ == end_) return Fail(p_, "unterminated string");
    if (const char simple = json_scan::SimpleEscapeValue(*p_)) {
      ++p_;
      if (unescaped) unescaped->push_back(simple);
      return true;
    }
    if (*p_ != 'u') return Fail(escape, "invalid escape in string");
    ++p_;
    uint32_t codePoint;
    if (!ReadHex4(&codePoint)) return Fail(escape, "invalid \\u escape: expected four hexadecimal digits");
    codePoint = CombineSurrogates(codePoint);
    if (unescaped) json_scan::AppendUTF8(*unescaped, codePoint);
    return true;
  }

  // A high surrogate followed by a \u escape of a low one makes one character;
  // a surrogate on its own becomes U+FFFD.
  uint32_t CombineSurrogates(uint32_t first) {
    if (first >= 0xDC00 && first <= 0xDFFF) return 0xFFFD;
    if (first < 0xD800 || first > 0xDBFF) return first;
    const char* next = p_;
    uint32_t second;
    if (At('\\') && p_ + 1 < end_ && p_[1] == 'u') {
      p_ += 2;
      if (ReadHex4(&second) && second >= 0xDC00 && second <= 0xDFFF) {
        return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
      }
    }
    p_ = next;  // whatever follows is decoded on its own
    return 0xFFFD;
  }

  bool ReadHex4(uint32_t* value) {
    if (end_ - p_ < 4) return false;
    *value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = json_scan::HexValue(p_[i]);
      if (digit < 0) return false;
      *value = (*value << 4) | static_cast<uint32_t>(digit);
    }
    p_ += 4;
    return true;
  }

  static const unsigned char* Bytes(const char* p) { return reinterpret_cast<const unsigned char*>(p); }
  const char* const begin_;
  const char* p_;
  const char* const end_;
  Error fault_;
};

}  // namespace latencylog
