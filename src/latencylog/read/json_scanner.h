#pragma once

#include <array>
#include <bit>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "latencylog/error.h"
#include "latencylog/text/utf8.h"

namespace latencylog {

namespace json_scan {

enum ByteClass : uint8_t { kPlain, kQuote, kBackslash, kControl, kNonASCII };

constexpr std::array<uint8_t, 256> MakeStringByteClasses() {
  std::array<uint8_t, 256> classes{};
  for (std::size_t b = 0; b < 256; ++b) {
    classes[b] = b < 0x20 ? kControl : b >= 0x80 ? kNonASCII : kPlain;
  }
  classes['"'] = kQuote;
  classes['\\'] = kBackslash;
  return classes;
}

inline constexpr std::array<uint8_t, 256> kStringByteClasses = MakeStringByteClasses();

inline uint8_t ClassOf(char c) { return kStringByteClasses[static_cast<unsigned char>(c)]; }

// The first byte at or after `p` that is not plain string text: a quote, a
// backslash, a control byte or a non-ASCII byte; `end` when there is none.
// Strings are most of a line, so they are scanned sixteen bytes at a time.
inline __attribute__((always_inline)) const char* SkipPlainStringBytes(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  for (; end - p >= 16; p += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // A signed comparison with 0x20 catches control bytes and, as negative
    // values, every non-ASCII byte.
    const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                         _mm_cmplt_epi8(bytes, space));
    if (const int mask = _mm_movemask_epi8(special)) return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  while (p < end && ClassOf(*p) == kPlain) ++p;
  return p;
}

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Eight bytes read as one little-endian word, first byte lowest: the long
// timestamps are most of a line's digits, so they go eight at a time.
inline constexpr bool kDigitWords = std::endian::native == std::endian::little;

// A nonzero byte for each byte of `chunk` that is not an ASCII digit: the high
// and low halves of each byte are tested on their own, so no carry crosses
// into the next byte, and the lowest nonzero byte is the first non-digit.
inline uint64_t NonDigitBytes(uint64_t chunk) {
  return ((chunk & 0xF0F0F0F0F0F0F0F0) ^ 0x3030303030303030) |
         (((chunk & 0x0F0F0F0F0F0F0F0F) + 0x0606060606060606) & 0x1010101010101010);
}

inline uint64_t EightDigitsValue(uint64_t chunk) {
  chunk -= 0x3030303030303030;
  chunk = chunk * 10 + (chunk >> 8);  // pairs of digits
  return ((chunk & 0x000000FF000000FF) * (100 + (1000000ull << 32)) +
          ((chunk >> 16) & 0x000000FF000000FF) * (1 + (10000ull << 32))) >>
         32;
}

// The value of the first `count` (below eight) bytes of `chunk`, all digits:
// moved to the top of the word behind '0's, they read as eight digits. The
// shift is split in two so that a count of 0 shifts all bits out.
inline uint64_t LeadingDigitsValue(uint64_t chunk, int count) {
  const int half = 32 - 4 * count;
  return EightDigitsValue(((chunk << half) << half) | (0x3030303030303030 >> (8 * count)));
}

inline constexpr std::array<uint64_t, 8> kPowersOfTen = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// Nineteen decimal digits always fit 64 bits; only a twentieth can overflow.
inline constexpr std::ptrdiff_t kSafeDigits = 19;

// The value of the digits at `p`, at most kSafeDigits of them, eight at a time
// while eight bytes remain; returns where it stopped.
inline __attribute__((always_inline)) const char* ReadSafeDigits(const char* p, const char* end, uint64_t* value) {
  const char* first = p;
  uint64_t sum = 0;
  for (uint64_t chunk; kDigitWords && p - first + 8 <= kSafeDigits && end - p >= 8; p += 8) {
    std::memcpy(&chunk, p, 8);
    if (const uint64_t others = NonDigitBytes(chunk)) {
      // The digits end within this word: no byte loop for a short number.
      const int count = std::countr_zero(others) / 8;
      *value = sum * kPowersOfTen[static_cast<std::size_t>(count)] + LeadingDigitsValue(chunk, count);
      return p + count;
    }
    sum = sum * 100000000 + EightDigitsValue(chunk);
  }
  for (; p < end && IsDigit(*p) && p - first < kSafeDigits; ++p) sum = sum * 10 + static_cast<uint64_t>(*p - '0');
  *value = sum;
  return p;
}

inline const char* SkipDigits(const char* p, const char* end) {
  while (p < end && IsDigit(*p)) ++p;
  return p;
}

inline bool IsWhitespace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The character that the escape of a backslash and `c` stands for; 0 when `c`
// makes no such two-byte escape (after a "u" come four hexadecimal digits).
inline char SimpleEscapeValue(char c) {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return 0;
  }
}

inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline void AppendUTF8(std::string& out, uint32_t codePoint) {
  if (codePoint < 0x80) {
    out.push_back(static_cast<char>(codePoint));
  } else if (codePoint < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else if (codePoint < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  }
}

}  // namespace json_scan

// A cursor for decoding the compact shape of a line in one pass: no white
// space between tokens; strings without escapes, of well-formed UTF-8, taken
// as they stand with no copy; whole numbers of up to nineteen digits, which
// always fit 64 bits. Each step returns false for anything else, and the line
// is then read again by the full grammar. The steps that read values are
// forced inline: as calls, the cursor would be stored and reloaded around each.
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

  [[gnu::always_inline]] bool WholeNumber(bool* negative, uint64_t* magnitude) {
    *negative = Take('-');
    const char* first = p_;
    p_ = json_scan::ReadSafeDigits(p_, end_, magnitude);
    if (p_ == first || (*first == '0' && p_ - first > 1)) return false;
    return p_ == end_ || (!json_scan::IsDigit(*p_) && *p_ != '.' && *p_ != 'e' && *p_ != 'E');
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

  bool ParseMemberKey(std::string* unescaped, std::string_view* key) {
    SkipWhitespace();
    if (!At('"')) return Fail(p_, "expected '\"' to begin an object key");
    if (!ParseString(unescaped, key)) return false;
    return ParseColon();
  }

  // A key of the event object and its colon. Keys spelled exactly are matched
  // where they stand; the rest (escaped, in other letter case, or unknown) are
  // decoded first.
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
            return Fail(p_, std::string("nesting deeper than ").append(std::to_string(kMaxNesting)).append(" levels"));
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
