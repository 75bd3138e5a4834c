#include "latencylog/read/event_line_decoder.h"

#include <algorithm>
#include <bit>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "latencylog/text/same_bytes.h"
#include "latencylog/text/utf8.h"

namespace latencylog {

namespace {

enum class Field : uint8_t {
  kTsUnixNano,
  kNodeRole,
  kNodeID,
  kName,
  kMessageType,
  kMessageID,
  kFrom,
  kTo,
  kFileName,
  kBodySize,
  kUnknown,
};

// The one table of the event's keys, in Field order, with their quotes as they
// stand in a line; everything else about the keys is derived from it.
constexpr std::array<std::string_view, EventLineDecoder::kFieldCount> kQuotedFieldKeys = {
    "\"ts_unix_nano\"", "\"node_role\"", "\"node_id\"", "\"event\"",     "\"message_type\"",
    "\"message_id\"",   "\"from\"",      "\"to\"",      "\"file_name\"", "\"body_size\""};

static_assert(static_cast<std::size_t>(Field::kUnknown) == EventLineDecoder::kFieldCount);

constexpr std::string_view KeyOf(Field field) {
  const std::string_view quoted = kQuotedFieldKeys[static_cast<std::size_t>(field)];
  return quoted.substr(1, quoted.size() - 2);
}

constexpr std::size_t LongestFieldKey() {
  std::size_t longest = 0;
  for (std::size_t i = 0; i < EventLineDecoder::kFieldCount; ++i) {
    longest = std::max(longest, KeyOf(static_cast<Field>(i)).size());
  }
  return longest;
}

constexpr std::size_t kLongestFieldKey = LongestFieldKey();

// Every key is lower-case ASCII, so case folding needs no table of its own.
constexpr bool KeysAreLowerCaseASCII() {
  for (std::size_t i = 0; i < EventLineDecoder::kFieldCount; ++i) {
    for (char c : KeyOf(static_cast<Field>(i))) {
      if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
    }
  }
  return true;
}
static_assert(KeysAreLowerCaseASCII());

// Of the two non-ASCII characters that fold onto ASCII letters, U+212A (Kelvin
// sign) folds to "k", which no key holds; only U+017F (long s) can match.
constexpr bool NoKeyHoldsK() {
  for (std::size_t i = 0; i < EventLineDecoder::kFieldCount; ++i) {
    if (KeyOf(static_cast<Field>(i)).find('k') != std::string_view::npos) return false;
  }
  return true;
}
static_assert(NoKeyHoldsK());

// For each first letter, the fields whose keys begin with it: never more than
// two, so an exact match costs at most two comparisons.
using FieldPair = std::array<Field, 2>;

constexpr std::array<FieldPair, 128> MakeFieldsByFirstLetter() {
  std::array<FieldPair, 128> byLetter{};
  for (FieldPair& pair : byLetter) pair = {Field::kUnknown, Field::kUnknown};
  for (std::size_t i = 0; i < EventLineDecoder::kFieldCount; ++i) {
    FieldPair& pair = byLetter[static_cast<unsigned char>(KeyOf(static_cast<Field>(i)).front())];
    if (pair[0] == Field::kUnknown) {
      pair[0] = static_cast<Field>(i);
    } else if (pair[1] == Field::kUnknown) {
      pair[1] = static_cast<Field>(i);
    } else {
      throw "three keys share a first letter";  // fails the constant evaluation
    }
  }
  return byLetter;
}

constexpr std::array<FieldPair, 128> kFieldsByFirstLetter = MakeFieldsByFirstLetter();

FieldPair FieldsStartingWith(char first) {
  const unsigned char c = static_cast<unsigned char>(first);
  return c < 128 ? kFieldsByFirstLetter[c] : FieldPair{Field::kUnknown, Field::kUnknown};
}

Field FindExactField(std::string_view key) {
  if (key.empty()) return Field::kUnknown;
  for (Field field : FieldsStartingWith(key.front())) {
    if (field != Field::kUnknown && SameBytes(KeyOf(field), key)) return field;
  }
  return Field::kUnknown;
}

// Matches a decoded key to a field, exactly or regardless of letter case, by
// Unicode simple case folding (folding an exact key leaves it as it is). Every
// field key is lower-case ASCII, so besides ASCII letters only U+017F (long s,
// folding to "s") can take part; any other non-ASCII character rules a match out.
Field FindField(std::string_view key) {
  char folded[kLongestFieldKey];
  std::size_t length = 0;
  for (std::size_t i = 0; i < key.size();) {
    if (length == kLongestFieldKey) return Field::kUnknown;
    const unsigned char c = static_cast<unsigned char>(key[i]);
    if (c < 0x80) {
      folded[length++] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : static_cast<char>(c);
      i += 1;
    } else if (key.substr(i, 2) == "\xC5\xBF") {
      folded[length++] = 's';
      i += 2;
    } else {
      return Field::kUnknown;
    }
  }
  return FindExactField(std::string_view(folded, length));
}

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

constexpr std::array<uint8_t, 256> kStringByteClasses = MakeStringByteClasses();

uint8_t ClassOf(char c) { return kStringByteClasses[static_cast<unsigned char>(c)]; }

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

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Eight ASCII digits read as one little-endian word, first digit lowest: the
// long timestamps are most of a line's digits, so they go eight at a time.
bool AreEightDigits(uint64_t chunk) {
  if constexpr (std::endian::native != std::endian::little) return false;
  return ((chunk & 0xF0F0F0F0F0F0F0F0) | (((chunk + 0x0606060606060606) & 0xF0F0F0F0F0F0F0F0) >> 4)) ==
         0x3333333333333333;
}

uint64_t EightDigitsValue(uint64_t chunk) {
  chunk -= 0x3030303030303030;
  chunk = chunk * 10 + (chunk >> 8);  // pairs of digits
  return ((chunk & 0x000000FF000000FF) * (100 + (1000000ull << 32)) +
          ((chunk >> 16) & 0x000000FF000000FF) * (1 + (10000ull << 32))) >>
         32;
}

bool IsWhitespace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendUTF8(std::string& out, uint32_t codePoint) {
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

std::string Quoted(std::string_view key) {
  std::string text;
  text.append("\"").append(key).append("\"");
  return text;
}

// One pass over one line. Every step returns false once a fault is recorded;
// the cursor never moves past `end_`.
class LineParser {
 public:
  LineParser(std::string_view line, EventLineDecoder::UnescapedFields& unescapedFields, std::string& unescapedKey)
      : begin_(line.data()),
        p_(line.data()),
        end_(line.data() + line.size()),
        unescapedFields_(unescapedFields),
        unescapedKey_(unescapedKey) {}

  std::optional<DecodeFault> Parse(EventView& event) {
    event = EventView{};
    SkipWhitespace();
    bool ok;
    if (At('{')) {
      ok = ParseEventObject(event);
    } else if (At('n')) {
      ok = ParseLiteral("null");
    } else if (p_ == end_) {
      ok = Fail(p_, "expected a JSON value");
    } else {
      ok = Fail(p_, "expected a JSON object or null");
    }
    if (ok) {
      SkipWhitespace();
      if (p_ != end_) Fail(p_, "unexpected data after the JSON value");
    }
    return std::move(fault_);
  }

 private:
  bool Fail(const char* at, std::string reason) {
    fault_ = DecodeFault{static_cast<std::size_t>(at - begin_) + 1, std::move(reason)};
    return false;
  }

  bool At(char c) const { return p_ < end_ && *p_ == c; }

  void SkipWhitespace() {
    while (p_ < end_ && IsWhitespace(*p_)) ++p_;
  }

  bool ParseEventObject(EventView& event) {
    ++p_;
    SkipWhitespace();
    if (At('}')) {
      ++p_;
      return true;
    }
    while (true) {
      Field field;
      if (!ParseEventKey(&field)) return false;
      SkipWhitespace();
      if (!ParseMemberValue(field, event)) return false;
      SkipWhitespace();
      if (At(',')) {
        ++p_;
      } else if (At('}')) {
        ++p_;
        return true;
      } else {
        return Fail(p_, "expected ',' or '}' after object member");
      }
    }
  }

  // A key string and the colon after it, with the white space around both.
  bool ParseMemberKey(std::string* unescaped, std::string_view* key) {
    SkipWhitespace();
    if (!At('"')) return Fail(p_, "expected '\"' to begin an object key");
    if (!ParseString(unescaped, key)) return false;
    return ParseColon();
  }

  // A key of the event object and its colon. Keys spelled exactly are matched
  // where they stand; the rest (escaped, in other letter case, or unknown) are
  // decoded first.
  bool ParseEventKey(Field* field) {
    SkipWhitespace();
    *field = MatchQuotedKey();
    if (*field != Field::kUnknown) {
      p_ += kQuotedFieldKeys[static_cast<std::size_t>(*field)].size();
      return ParseColon();
    }
    std::string_view key;
    if (!ParseMemberKey(&unescapedKey_, &key)) return false;
    *field = FindField(key);
    return true;
  }

  // The field whose quoted key starts at `p_`, or kUnknown.
  Field MatchQuotedKey() const {
    if (end_ - p_ < 2 || *p_ != '"') return Field::kUnknown;
    for (Field field : FieldsStartingWith(p_[1])) {
      if (field == Field::kUnknown) continue;
      const std::string_view quoted = kQuotedFieldKeys[static_cast<std::size_t>(field)];
      if (static_cast<std::size_t>(end_ - p_) >= quoted.size() &&
          SameBytes(std::string_view(p_, quoted.size()), quoted)) {
        return field;
      }
    }
    return Field::kUnknown;
  }

  bool ParseColon() {
    SkipWhitespace();
    if (!At(':')) return Fail(p_, "expected ':' after object key");
    ++p_;
    return true;
  }

  bool ParseMemberValue(Field field, EventView& event) {
    if (field == Field::kUnknown) return SkipValue();
    if (At('n')) return ParseLiteral("null");
    switch (field) {
      case Field::kTsUnixNano:
        event.HasTsUnixNano = true;  // only read when the line decodes
        return ParseSignedInteger(field, &event.TsUnixNano);
      case Field::kBodySize: return ParseSignedInteger(field, &event.BodySize);
      case Field::kMessageID: return ParseUnsignedInteger(field, &event.MessageID);
      case Field::kNodeRole: return ParseStringField(field, &event.NodeRole);
      case Field::kNodeID: return ParseStringField(field, &event.NodeID);
      case Field::kName: return ParseStringField(field, &event.Name);
      case Field::kMessageType: return ParseStringField(field, &event.MessageType);
      case Field::kFrom: return ParseStringField(field, &event.From);
      case Field::kTo: return ParseStringField(field, &event.To);
      case Field::kFileName: return ParseStringField(field, &event.FileName);
      case Field::kUnknown: break;
    }
    return SkipValue();
  }

  bool ParseStringField(Field field, std::string_view* target) {
    if (!At('"')) return Fail(p_, Quoted(KeyOf(field)) + " must be a string or null");
    return ParseString(&unescapedFields_[static_cast<std::size_t>(field)], target);
  }

  // Reads the digits of a whole JSON number: no fraction, no exponent, no
  // leading zero, no plus sign. `magnitude` saturates; `overflow` tells.
  bool ParseWholeNumber(Field field, bool* negative, uint64_t* magnitude, bool* overflow) {
    const char* start = p_;
    *negative = At('-');
    if (*negative) ++p_;
    if (p_ == end_ || !IsDigit(*p_)) {
      return Fail(start, Quoted(KeyOf(field)) + " must be a whole number or null");
    }
    *magnitude = 0;
    *overflow = false;
    if (*p_ == '0') {
      ++p_;
      if (p_ < end_ && IsDigit(*p_)) return Fail(p_ - 1, "invalid number: leading zero");
    } else {
      // Nineteen decimal digits always fit 64 bits; only a twentieth can overflow.
      constexpr std::size_t kSafeDigits = 19;
      std::size_t count = 0;
      for (uint64_t chunk; count + 8 <= kSafeDigits && end_ - p_ >= 8; count += 8, p_ += 8) {
        std::memcpy(&chunk, p_, 8);
        if (!AreEightDigits(chunk)) break;
        *magnitude = *magnitude * 100000000 + EightDigitsValue(chunk);
      }
      for (; p_ < end_ && IsDigit(*p_); ++p_, ++count) {
        const uint64_t digit = static_cast<uint64_t>(*p_ - '0');
        if (count < kSafeDigits) {
          *magnitude = *magnitude * 10 + digit;
        } else if (count == kSafeDigits && *magnitude <= (std::numeric_limits<uint64_t>::max() - digit) / 10) {
          *magnitude = *magnitude * 10 + digit;
        } else {
          *overflow = true;
        }
      }
    }
    if (At('.') || At('e') || At('E')) {
      return Fail(start, Quoted(KeyOf(field)) + " must be a whole number, without fraction or exponent");
    }
    return true;
  }

  bool ParseSignedInteger(Field field, int64_t* target) {
    const char* start = p_;
    bool negative, overflow;
    uint64_t magnitude;
    if (!ParseWholeNumber(field, &negative, &magnitude, &overflow)) return false;
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
    if (overflow || magnitude > limit) {
      return Fail(start, Quoted(KeyOf(field)) + " is out of range for a signed 64-bit integer");
    }
    // Unsigned negation, then conversion modulo 2^64: exact for -2^63 as well.
    *target = static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
    return true;
  }

  bool ParseUnsignedInteger(Field field, uint64_t* target) {
    const char* start = p_;
    bool negative, overflow;
    uint64_t magnitude;
    if (!ParseWholeNumber(field, &negative, &magnitude, &overflow)) return false;
    if (negative || overflow) {
      return Fail(start, Quoted(KeyOf(field)) + " must be a whole number from 0 to 18446744073709551615");
    }
    *target = magnitude;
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
    if (p_ == end_ || !IsDigit(*p_)) return Fail(p_, "invalid number: expected a digit");
    if (*p_ == '0') {
      ++p_;
    } else {
      SkipDigits();
    }
    if (At('.')) {
      ++p_;
      if (p_ == end_ || !IsDigit(*p_)) return Fail(p_, "invalid number: expected a digit after '.'");
      SkipDigits();
    }
    if (At('e') || At('E')) {
      ++p_;
      if (At('+') || At('-')) ++p_;
      if (p_ == end_ || !IsDigit(*p_)) return Fail(p_, "invalid number: expected a digit in the exponent");
      SkipDigits();
    }
    return true;
  }

  void SkipDigits() {
    while (p_ < end_ && IsDigit(*p_)) ++p_;
  }

  // Validates one value of an ignored key. Iterative, so that hostile nesting
  // costs a bit per level instead of a stack frame.
  bool SkipValue() {
    constexpr int kLevels = EventLineDecoder::kMaxNesting - 1;  // the event object is one level
    std::bitset<kLevels> isArray;
    int depth = 0;
    while (true) {
      SkipWhitespace();
      if (p_ == end_) return Fail(p_, "expected a JSON value");
      switch (*p_) {
        case '{':
        case '[': {
          if (depth == kLevels) {
            return Fail(p_, "nesting deeper than " + std::to_string(EventLineDecoder::kMaxNesting) + " levels");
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
          if (*p_ != '-' && !IsDigit(*p_)) return Fail(p_, "expected a JSON value");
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
      p_ = SkipPlainStringBytes(p_, end_);
      if (p_ == end_) return Fail(p_, "unterminated string");
      switch (ClassOf(*p_)) {
        case kQuote:
          if (text) *text = std::string_view(start, static_cast<std::size_t>(p_ - start));
          ++p_;
          return true;
        case kControl: return Fail(p_, "control character in string");
        case kNonASCII:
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
      switch (ClassOf(*p_)) {
        case kPlain: {
          const char* run = p_;
          p_ = SkipPlainStringBytes(p_, end_);
          if (unescaped) unescaped->append(run, p_);
          break;
        }
        case kQuote:
          ++p_;
          if (text) *text = *unescaped;
          return true;
        case kControl: return Fail(p_, "control character in string");
        case kNonASCII: {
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
        case kBackslash:
          if (!ParseEscape(unescaped)) return false;
          break;
      }
    }
  }

  bool ParseEscape(std::string* unescaped) {
    const char* escape = p_++;
    if (p_ == end_) return Fail(p_, "unterminated string");
    char simple = 0;
    switch (*p_) {
      case '"': simple = '"'; break;
      case '\\': simple = '\\'; break;
      case '/': simple = '/'; break;
      case 'b': simple = '\b'; break;
      case 'f': simple = '\f'; break;
      case 'n': simple = '\n'; break;
      case 'r': simple = '\r'; break;
      case 't': simple = '\t'; break;
      case 'u': {
        ++p_;
        uint32_t codePoint;
        if (!ReadHex4(&codePoint)) return Fail(escape, "invalid \\u escape: expected four hexadecimal digits");
        codePoint = CombineSurrogates(codePoint);
        if (unescaped) AppendUTF8(*unescaped, codePoint);
        return true;
      }
      default: return Fail(escape, "invalid escape in string");
    }
    ++p_;
    if (unescaped) unescaped->push_back(simple);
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
      const int digit = HexValue(p_[i]);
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
  EventLineDecoder::UnescapedFields& unescapedFields_;
  std::string& unescapedKey_;
  std::optional<DecodeFault> fault_;
};

}  // namespace

std::optional<DecodeFault> EventLineDecoder::Decode(std::string_view line, EventView& event) {
  return LineParser(line, unescapedFields_, unescapedKey_).Parse(event);
}

}  // namespace latencylog
