#include "latencylog/read/event_line_decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#include "latencylog/json/compact_cursor.h"
#include "latencylog/json/json_scanner.h"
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

// The member each string field fills; null for the number fields and kUnknown.
constexpr std::string_view Event::*StringMemberOf(Field field) {
  switch (field) {
    case Field::kNodeRole: return &Event::NodeRole;
    case Field::kNodeID: return &Event::NodeID;
    case Field::kName: return &Event::Name;
    case Field::kMessageType: return &Event::MessageType;
    case Field::kFrom: return &Event::From;
    case Field::kTo: return &Event::To;
    case Field::kFileName: return &Event::FileName;
    case Field::kTsUnixNano:
    case Field::kMessageID:
    case Field::kBodySize:
    case Field::kUnknown: break;
  }
  return nullptr;
}

// The same as a table, so that finding a value's place is one load per member.
constexpr std::array<std::string_view Event::*, EventLineDecoder::kFieldCount + 1> kStringMembers = [] {
  std::array<std::string_view Event::*, EventLineDecoder::kFieldCount + 1> members{};
  for (std::size_t i = 0; i < members.size(); ++i) members[i] = StringMemberOf(static_cast<Field>(i));
  return members;
}();

std::string_view* StringFieldOf(Event& event, Field field) {
  const auto member = kStringMembers[static_cast<std::size_t>(field)];
  return member ? &(event.*member) : nullptr;
}

// Each quoted key as two little-endian words and the masks of its bytes in
// them: with sixteen bytes of the line at hand, a key is two masked comparisons.
struct QuotedKeyWords {
  std::array<uint64_t, 2> words{}, masks{};
};

constexpr std::size_t kKeyWordBytes = 16;
using KeyWordTable = std::array<QuotedKeyWords, EventLineDecoder::kFieldCount + 1>;

// One entry per field, each quoted key followed by `after`, and one for
// kUnknown that matches no bytes at all: its word has a bit its mask clears.
constexpr KeyWordTable MakeQuotedKeyWords(std::string_view after) {
  KeyWordTable table{};
  table[static_cast<std::size_t>(Field::kUnknown)].words[0] = 1;
  for (std::size_t field = 0; field < EventLineDecoder::kFieldCount; ++field) {
    const std::string_view quoted = kQuotedFieldKeys[field];
    for (std::size_t i = 0; i < quoted.size() + after.size(); ++i) {
      const char c = i < quoted.size() ? quoted[i] : after[i - quoted.size()];
      table[field].words[i / 8] |= uint64_t{static_cast<unsigned char>(c)} << (8 * (i % 8));
      table[field].masks[i / 8] |= uint64_t{0xFF} << (8 * (i % 8));
    }
  }
  return table;
}

constexpr KeyWordTable kQuotedKeyWords = MakeQuotedKeyWords("");

// The same with the colon that follows a key on a compact line.
constexpr std::string_view kColon = ":";
constexpr KeyWordTable kKeyColonWords = MakeQuotedKeyWords(kColon);
static_assert(kLongestFieldKey + 3 <= kKeyWordBytes);

// Sixteen bytes of a line as the two words the tables above are laid out for.
struct LineWords {
  uint64_t first, second;

  static LineWords At(const char* p) {
    LineWords line;
    std::memcpy(&line.first, p, 8);
    std::memcpy(&line.second, p + 8, 8);
    return line;
  }

  // No bit differs under the masks: both words at once, without a branch.
  bool Match(const QuotedKeyWords& key) const {
    return (((first & key.masks[0]) ^ key.words[0]) | ((second & key.masks[1]) ^ key.words[1])) == 0;
  }
};

bool HasKeyWords(const char* p, const char* end) {
  return std::endian::native == std::endian::little && end - p >= static_cast<std::ptrdiff_t>(kKeyWordBytes);
}

// Whether the key of `field` and a colon, as a compact line spells them, start
// at `p`. False near the line's end, where the words cannot be read: a guess
// may always fail.
[[gnu::always_inline]] inline bool StartsWithKeyAndColon(const char* p, const char* end, Field field) {
  return HasKeyWords(p, end) && LineWords::At(p).Match(kKeyColonWords[static_cast<std::size_t>(field)]);
}

// The field whose key, spelled exactly, starts at `p` with its quote: compared
// where it stands, quotes and all, without looking for its end first; kUnknown
// for any other key. Both candidates are compared and one is picked without a
// branch: which key comes next is a guess the processor would often miss.
[[gnu::always_inline]] inline Field MatchQuotedKey(const char* p, const char* end) {
  if (end - p < 2 || *p != '"') return Field::kUnknown;
  const FieldPair candidates = FieldsStartingWith(p[1]);
  if (HasKeyWords(p, end)) {
    const LineWords line = LineWords::At(p);
    const bool firstMatches = line.Match(kQuotedKeyWords[static_cast<std::size_t>(candidates[0])]);
    const bool secondMatches = line.Match(kQuotedKeyWords[static_cast<std::size_t>(candidates[1])]);
    return firstMatches ? candidates[0] : secondMatches ? candidates[1] : Field::kUnknown;
  }
  for (Field field : candidates) {
    if (field == Field::kUnknown) break;
    const std::string_view quoted = QuotedKeyOf(field);
    if (static_cast<std::size_t>(end - p) >= quoted.size() && SameBytes(std::string_view(p, quoted.size()), quoted)) {
      return field;
    }
  }
  return Field::kUnknown;
}

// The shape nearly every line has, decoded in one pass: one object without
// white space between tokens; keys and string values without escapes, of
// well-formed UTF-8; the event's numbers as plain integers of up to nineteen
// digits; other members' values strings, numbers or literals, never objects or
// arrays. Decode() returns false for anything else, every fault included, and
// LineParser then reads the line from its start: what a line means and how a
// fault reads never depend on which of the two took it. The steps called per
// member are forced inline: as calls, the cursor would be stored and reloaded
// around each one, 8% more instructions over a whole run.
class CompactLine : CompactCursor {
 public:
  CompactLine(std::string_view line, EventLineDecoder::KeyOrder& keyAfter) : CompactCursor(line), keyAfter_(keyAfter) {}

  bool Decode(Event& event) {
    event = Event{};
    if (!Take('{')) return false;
    if (Take('}')) return p_ == end_;
    std::size_t previous = kObjectStart;
    while (true) {
      Field field;
      if (!KeyAndColon(keyAfter_[previous], &field) || !Value(field, event)) return false;
      if (Take(',')) {
        previous = static_cast<std::size_t>(field);
        continue;
      }
      return Take('}') && p_ == end_;
    }
  }

 private:
  static constexpr std::size_t kObjectStart = EventLineDecoder::kFieldCount + 1;

  // The guess is tried first; when it fails, the key is found by its spelling
  // and becomes the guess for the next line.
  [[gnu::always_inline]] bool KeyAndColon(uint8_t& guess, Field* field) {
    const Field expected = static_cast<Field>(guess);
    if (StartsWithKeyAndColon(p_, end_, expected)) {
      *field = expected;
      p_ += QuotedKeyOf(expected).size() + kColon.size();
      return true;
    }
    if (!Key(field) || !Take(':')) return false;
    guess = static_cast<uint8_t>(*field);
    return true;
  }

  [[gnu::always_inline]] bool Key(Field* field) {
    *field = MatchQuotedKey(p_, end_);
    if (*field != Field::kUnknown) {
      p_ += QuotedKeyOf(*field).size();
      return true;
    }
    std::string_view key;
    if (!String(&key)) return false;
    *field = FindField(key);
    return true;
  }

  bool Value(Field field, Event& event) {
    if (p_ == end_) return false;
    if (*p_ == 'n') return Literal("null");  // leaves a field as it was
    if (std::string_view* text = StringFieldOf(event, field)) return String(text);
    switch (field) {
      case Field::kTsUnixNano: event.HasTsUnixNano = true; return SignedInteger(&event.TsUnixNano);
      case Field::kBodySize: return SignedInteger(&event.BodySize);
      case Field::kMessageID: return UnsignedInteger(&event.MessageID);
      default: break;
    }
    std::string_view ignored;
    switch (*p_) {
      case '"': return String(&ignored);
      case 't': return Literal("true");
      case 'f': return Literal("false");
      default: return Number();
    }
  }

  bool Literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || !SameBytes(std::string_view(p_, word.size()), word)) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  // The grammar of any JSON number; its value is never used.
  bool Number() {
    Take('-');
    if (p_ == end_ || !json_scan::IsDigit(*p_)) return false;
    if (!Take('0')) SkipDigits();
    if (Take('.') && !SkipDigits()) return false;
    if (Take('e') || Take('E')) {
      if (!Take('+')) Take('-');
      if (!SkipDigits()) return false;
    }
    return true;
  }

  // Whether there was at least one digit.
  bool SkipDigits() {
    const char* first = p_;
    p_ = json_scan::SkipDigits(p_, end_);
    return p_ != first;
  }

  EventLineDecoder::KeyOrder& keyAfter_;
};

// The mapping of one line onto an event, over the JSON grammar of the scanner:
// which keys are fields, which values each field takes, and what a fault says.
class LineParser : JsonScanner {
 public:
  LineParser(std::string_view line, EventLineDecoder::UnescapedFields& unescapedFields, std::string& unescapedKey)
      : JsonScanner(line), unescapedFields_(unescapedFields), unescapedKey_(unescapedKey) {}

  Error Parse(Event& event) {
    event = Event{};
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
  bool ParseEventObject(Event& event) {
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
  // Keys spelled exactly are matched where they stand; the rest (escaped, in
  // other letter case, or unknown) are decoded first.
  bool ParseEventKey(Field* field) {
    SkipWhitespace();
    *field = MatchQuotedKey(p_, end_);
    if (*field != Field::kUnknown) {
      p_ += QuotedKeyOf(*field).size();
      return ParseColon();
    }
    std::string_view key;
    if (!ParseMemberKey(&unescapedKey_, &key)) return false;
    *field = FindField(key);
    return true;
  }

  bool ParseMemberValue(Field field, Event& event) {
    if (field == Field::kUnknown) return SkipValue<kMaxNesting - 1>();  // the event object is one level
    if (At('n')) return ParseLiteral("null");
    if (std::string_view* text = StringFieldOf(event, field)) return ParseStringField(field, text);
    switch (field) {
      case Field::kTsUnixNano:
        event.HasTsUnixNano = true;  // only read when the line decodes
        return ParseSignedInteger(field, &event.TsUnixNano);
      case Field::kBodySize: return ParseSignedInteger(field, &event.BodySize);
      case Field::kMessageID: return ParseUnsignedInteger(field, &event.MessageID);
      default: return SkipValue<kMaxNesting - 1>();
    }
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

Error EventLineDecoder::Decode(std::string_view line, Event& event) {
  if (CompactLine(line, keyAfter_).Decode(event)) return Error();
  return DecodeByGrammar(line, event);
}

Error EventLineDecoder::DecodeByGrammar(std::string_view line, Event& event) {
  return LineParser(line, unescapedFields_, unescapedKey_).Parse(event);
}

}  // namespace latencylog
