#include "latencylog/read/event_line_decoder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "latencylog/read/json_scanner.h"
#include "latencylog/text/same_bytes.h"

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

constexpr std::string_view QuotedKeyOf(Field field) { return kQuotedFieldKeys[static_cast<std::size_t>(field)]; }

// The mapping of one line onto an event, over the JSON grammar of the scanner:
// which keys are fields, which values each field takes, and what a fault says.
class LineParser : JsonScanner {
 public:
  LineParser(std::string_view line, EventLineDecoder::UnescapedFields& unescapedFields, std::string& unescapedKey)
      : JsonScanner(line), unescapedFields_(unescapedFields), unescapedKey_(unescapedKey) {}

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

  bool ParseMemberValue(Field field, EventView& event) {
    if (field == Field::kUnknown) return SkipValue<kMaxNesting - 1>();  // the event object is one level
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
    return SkipValue<kMaxNesting - 1>();
  }

  bool ParseStringField(Field field, std::string_view* target) {
    if (!At('"')) return Fail(p_, std::string(QuotedKeyOf(field)) + " must be a string or null");
    return ParseString(&unescapedFields_[static_cast<std::size_t>(field)], target);
  }

  bool ParseSignedInteger(Field field, int64_t* target) {
    const char* start = p_;
    bool negative, overflow;
    uint64_t magnitude;
    if (!ParseWholeNumber(QuotedKeyOf(field), &negative, &magnitude, &overflow)) return false;
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
    if (overflow || magnitude > limit) {
      return Fail(start, std::string(QuotedKeyOf(field)) + " is out of range for a signed 64-bit integer");
    }
    // Unsigned negation, then conversion modulo 2^64: exact for -2^63 as well.
    *target = static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
    return true;
  }

  bool ParseUnsignedInteger(Field field, uint64_t* target) {
    const char* start = p_;
    bool negative, overflow;
    uint64_t magnitude;
    if (!ParseWholeNumber(QuotedKeyOf(field), &negative, &magnitude, &overflow)) return false;
    if (negative || overflow) {
      return Fail(start, std::string(QuotedKeyOf(field)) + " must be a whole number from 0 to 18446744073709551615");
    }
    *target = magnitude;
    return true;
  }

  EventLineDecoder::UnescapedFields& unescapedFields_;
  std::string& unescapedKey_;
};

}  // namespace

std::optional<DecodeFault> EventLineDecoder::Decode(std::string_view line, EventView& event) {
  return LineParser(line, unescapedFields_, unescapedKey_).Parse(event);
}

}  // namespace latencylog
