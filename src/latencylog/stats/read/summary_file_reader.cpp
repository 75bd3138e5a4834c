#include "latencylog/stats/read/summary_file_reader.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>

#include "latencylog/json/compact_cursor.h"
#include "latencylog/json/json_scanner.h"
#include "latencylog/text/same_bytes.h"

namespace latencylog {

namespace {

static_assert(LineReader::kPaddingBytes >= simdjson::SIMDJSON_PADDING);

// The members a summary line may have. The required ones come first,
// "timestamps" first of all: its absence is what tells a raw log given by mistake.
enum class Member : uint8_t {
  kTimestamps,
  kMessageType,
  kMessageID,
  kFrom,
  kTo,
  kFileName,
  kBodySize,
  kMissingTimestamps,
  kLatency,  // one of kStageLatencies
  kOther,
};
constexpr std::size_t kRequiredMembers = 5;

// The keys of the members before kLatency, in Member order.
constexpr std::array<std::string_view, 8> kMemberKeys = {
    "timestamps", "message_type", "message_id", "from", "to", "file_name", "body_size", "missing_timestamps"};

struct MemberKey {
  Member member = Member::kOther;
  std::size_t stage = 0;  // for kLatency, the index into kStageLatencies
};

// Every member's key, each latency's included, with what it names.
struct NamedMember {
  std::string_view key;
  MemberKey which;
};

static_assert(SummaryLineDecoder::kKnownMembers == kMemberKeys.size() + kStageLatencies.size());

constexpr std::array<NamedMember, SummaryLineDecoder::kKnownMembers> kNamedMembers = [] {
  std::array<NamedMember, SummaryLineDecoder::kKnownMembers> named{};
  for (std::size_t i = 0; i < kMemberKeys.size(); ++i) named[i] = {kMemberKeys[i], {static_cast<Member>(i)}};
  for (std::size_t i = 0; i < kStageLatencies.size(); ++i) {
    named[kMemberKeys.size() + i] = {kStageLatencies[i].key, {Member::kLatency, i}};
  }
  return named;
}();

// No two keys share both their first byte and their length, so these pick a
// key's one candidate, and one comparison decides.
constexpr std::size_t kMemberSlots = 64;

constexpr std::size_t MemberSlot(std::string_view key) {
  return (static_cast<unsigned char>(key.front()) * 3 + key.size()) % kMemberSlots;
}

constexpr std::array<int8_t, kMemberSlots> kMemberInSlot = [] {
  std::array<int8_t, kMemberSlots> slots{};
  slots.fill(-1);
  for (std::size_t i = 0; i < kNamedMembers.size(); ++i) {
    int8_t& slot = slots[MemberSlot(kNamedMembers[i].key)];
    if (slot >= 0) throw "two member keys share a slot";  // fails the constant evaluation
    slot = static_cast<int8_t>(i);
  }
  return slots;
}();

// The index into kNamedMembers of the member with this key.
std::optional<std::size_t> FindNamedMember(std::string_view key) {
  if (key.empty()) return std::nullopt;
  const int8_t named = kMemberInSlot[MemberSlot(key)];
  if (named < 0 || !SameBytes(kNamedMembers[static_cast<std::size_t>(named)].key, key)) return std::nullopt;
  return static_cast<std::size_t>(named);
}

// `"key":` as a compact line spells it, and which of its bytes count: found
// where it stands by three blocks of sixteen bytes compared at once, however
// long the key, with no branch on its length or its quotes. The decoder takes
// 0.95 of the instructions it took comparing each key a word at a time.
// simdjson's padding after a line keeps all 48 bytes readable.
class KeyColon {
 public:
  static constexpr std::size_t kBytes = 48;

  constexpr KeyColon() = default;
  constexpr explicit KeyColon(std::string_view key) : size_(key.size() + 3) {
    if (size_ > kBytes) throw "a key too long to compare by blocks";  // fails the constant evaluation
    bytes_[0] = '"';
    for (std::size_t i = 0; i < key.size(); ++i) bytes_[i + 1] = key[i];
    bytes_[size_ - 2] = '"';
    bytes_[size_ - 1] = ':';
    for (std::size_t i = 0; i < size_; ++i) counted_[i] = '\xFF';
  }

  std::size_t size() const { return size_; }

  // Whether it starts at `p`, which has at least 48 readable bytes.
  [[gnu::always_inline]] bool StartsAt(const char* p) const {
    using Block = char __attribute__((vector_size(16)));
    Block differ{};
#pragma GCC unroll 3
    for (std::size_t at = 0; at < kBytes; at += sizeof(Block)) {
      Block line, bytes, counted;
      std::memcpy(&line, p + at, sizeof line);
      std::memcpy(&bytes, bytes_.data() + at, sizeof bytes);
      std::memcpy(&counted, counted_.data() + at, sizeof counted);
      differ |= (line ^ bytes) & counted;
    }
    uint64_t halves[2];
    std::memcpy(halves, &differ, sizeof halves);
    return (halves[0] | halves[1]) == 0;
  }

 private:
  alignas(16) std::array<char, kBytes> bytes_{};
  alignas(16) std::array<char, kBytes> counted_{};
  std::size_t size_ = 0;
};

// The KeyColon of each of N keys, the i-th `key(i)`.
template <std::size_t N, typename Key>
constexpr std::array<KeyColon, N> KeyColonsOf(Key key) {
  std::array<KeyColon, N> colons{};
  for (std::size_t i = 0; i < N; ++i) colons[i] = KeyColon(key(i));
  return colons;
}

constexpr std::array<KeyColon, kNamedMembers.size()> kMemberKeyColons =
    KeyColonsOf<kNamedMembers.size()>([](std::size_t i) { return kNamedMembers[i].key; });
constexpr std::array<KeyColon, kBusinessEventCount> kEventKeyColons =
    KeyColonsOf<kBusinessEventCount>([](std::size_t i) { return kBusinessEventNames[i]; });

// Which of the required members a line has named.
class RequiredMembers {
 public:
  void Note(Member member) {
    const auto index = static_cast<std::size_t>(member);
    if (index < kRequiredMembers) seen_[index] = true;
  }

  // What the first one missing makes of the line, or nothing.
  Error Fault() const {
    for (std::size_t i = 0; i < kRequiredMembers; ++i) {
      if (seen_[i]) continue;
      std::string what = "\"" + std::string(kMemberKeys[i]) + "\" is missing";
      if (static_cast<Member>(i) == Member::kTimestamps) what += ": not a summary file (raw logs go with -input)";
      return Error(what);
    }
    return Error();
  }

 private:
  std::array<bool, kRequiredMembers> seen_{};
};

Error TypeFault(std::string_view key, std::string_view type) {
  return Error("\"" + std::string(key) + "\" must be " + std::string(type));
}

// A JSON number that the member named `subject` cannot hold, worded as the raw log reader words it.
Error RangeFault(std::string_view subject, Member member) {
  const char* range = member == Member::kMessageID ? " is out of range for an unsigned 64-bit integer"
                      : member == Member::kOther   ? " is a number out of range for 64 bits"
                                                   : " is out of range for a signed 64-bit integer";
  return Error(std::string(subject) + range);
}

Error QuotedRangeFault(std::string_view key, Member member) {
  return RangeFault("\"" + std::string(key) + "\"", member);
}

Error TimestampRangeFault(std::string_view name) {
  return RangeFault("timestamp \"" + std::string(name) + "\"", Member::kTimestamps);
}

// Where simdjson refuses a line for a number, the member whose value is a
// JSON number too large for 64 bits: the line is well formed and its fault is
// the range. Only the members and the timestamps are looked into; anything
// else keeps simdjson's words.
class OutOfRangeNumber : JsonScanner {
 public:
  using JsonScanner::JsonScanner;

  Error Find() {
    SkipWhitespace();
    return At('{') ? Members(false) : Error();
  }

 private:
  // The members of the object at the cursor, the timestamps' when `timestamps`.
  Error Members(bool timestamps) {
    ++p_;
    SkipWhitespace();
    if (At('}')) {
      ++p_;
      return Error();
    }
    std::string unescaped;
    std::string_view key;
    while (true) {
      if (!ParseMemberKey(&unescaped, &key)) return Error();
      SkipWhitespace();
      const std::optional<std::size_t> named = timestamps ? std::nullopt : FindNamedMember(key);
      const Member member = named ? kNamedMembers[*named].which.member : Member::kOther;
      if (member == Member::kTimestamps && At('{')) {
        if (Error fault = Members(true)) return fault;
      } else if (At('-') || (p_ < end_ && json_scan::IsDigit(*p_))) {
        const char* start = p_;
        if (!SkipNumber()) return Error();
        if (!Fits(std::string_view(start, static_cast<std::size_t>(p_ - start)))) {
          return timestamps ? TimestampRangeFault(key) : QuotedRangeFault(key, member);
        }
      } else if (!SkipValue<kMaxNesting - 1>()) {
        return Error();
      }
      SkipWhitespace();
      if (!At(',')) break;
      ++p_;
    }
    if (At('}')) ++p_;
    return Error();
  }

  // Whether a number of the JSON grammar fits a 64-bit integer, where it is
  // written as one, or a double.
  static bool Fits(std::string_view number) {
    const char* first = number.data();
    const char* last = first + number.size();
    if (number.find_first_of(".eE") == std::string_view::npos) {
      int64_t whole;
      uint64_t positive;
      return std::from_chars(first, last, whole).ec == std::errc() ||
             std::from_chars(first, last, positive).ec == std::errc();
    }
    double value;
    return std::from_chars(first, last, value).ec != std::errc::result_out_of_range;
  }
};

Error ReadString(simdjson::dom::element value, std::string_view key, std::string_view& out) {
  if (value.get_string().get(out)) return TypeFault(key, "a string");
  return Error();
}

Error ReadInteger(simdjson::dom::element value, std::string_view key, int64_t& out) {
  const simdjson::error_code error = value.get_int64().get(out);
  if (error == simdjson::NUMBER_OUT_OF_RANGE) return QuotedRangeFault(key, Member::kLatency);
  if (error) return TypeFault(key, "an integer");
  return Error();
}

// An optional member that is there: a latency or the body size.
Error ReadPresentInteger(simdjson::dom::element value, std::string_view key, std::optional<int64_t>& out) {
  int64_t number = 0;
  if (Error fault = ReadInteger(value, key, number)) return fault;
  out = number;
  return Error();
}

Error ReadTimestamps(simdjson::dom::element value, TimestampTable& timestamps) {
  simdjson::dom::object object;
  if (value.get_object().get(object)) return TypeFault("timestamps", "an object");
  for (const auto [name, ts_value] : object) {
    int64_t ts;
    const simdjson::error_code error = ts_value.get_int64().get(ts);
    if (error == simdjson::NUMBER_OUT_OF_RANGE) return TimestampRangeFault(name);
    if (error) return Error("timestamp \"" + std::string(name) + "\" must be an integer");
    // Names that are not business events cannot come from latency-summary; they count for nothing.
    if (const std::optional<BusinessEvent> event = FindBusinessEvent(name)) timestamps.RecordEarliest(*event, ts);
  }
  return Error();
}

Error ReadNames(simdjson::dom::element value, std::string_view key) {
  simdjson::dom::array names;
  if (value.get_array().get(names)) return TypeFault(key, "an array of strings");
  for (const simdjson::dom::element name : names) {
    if (!name.is_string()) return TypeFault(key, "an array of strings");
  }
  return Error();
}

Error ReadMember(std::string_view key, MemberKey which, simdjson::dom::element value, StatsRecord& record) {
  std::string_view ignoredText;
  switch (which.member) {
    case Member::kTimestamps: return ReadTimestamps(value, record.Timestamps);
    case Member::kMessageType: return ReadString(value, key, record.MessageType);
    case Member::kMessageID:
      if (const simdjson::error_code error = value.get_uint64().get(record.MessageID)) {
        return error == simdjson::NUMBER_OUT_OF_RANGE ? QuotedRangeFault(key, Member::kMessageID)
                                                      : TypeFault(key, "an unsigned integer");
      }
      return Error();
    case Member::kFrom: return ReadString(value, key, record.From);
    case Member::kTo: return ReadString(value, key, record.To);
    case Member::kFileName: return ReadString(value, key, ignoredText);
    case Member::kBodySize: return ReadPresentInteger(value, key, record.BodySize);
    case Member::kMissingTimestamps: return ReadNames(value, key);
    case Member::kLatency: return ReadPresentInteger(value, key, record.Latencies[which.stage]);
    case Member::kOther: break;
  }
  return Error();
}

// The shape latency-summary writes, decoded in one pass: one compact object
// of the members above, every required one among them, their strings
// unescaped but for those whose text is not kept. Decode() returns false for
// anything else, every fault included, and simdjson then reads the line from
// its start: what a line means and how a fault reads never depend on which of
// the two took it.
class CompactSummaryLine : CompactCursor {
 public:
  CompactSummaryLine(std::string_view line, SummaryLineDecoder::KeyOrder& keyAfter)
      : CompactCursor(line), keyAfter_(keyAfter) {}

  bool Decode(StatsRecord& record) {
    RequiredMembers required;
    if (!Take('{')) return false;
    std::size_t previous = kNamedMembers.size();  // the object's start
    do {
      uint8_t& guess = keyAfter_.memberAfter[previous];
      std::size_t named = guess;
      if (!TakeKeyAndColon(kMemberKeyColons[named])) {
        std::string_view key;
        if (!String(&key) || !Take(':')) return false;
        const std::optional<std::size_t> found = FindNamedMember(key);
        if (!found) return false;  // a value of any kind may follow
        named = *found;
        guess = static_cast<uint8_t>(named);
      }
      const MemberKey which = kNamedMembers[named].which;
      required.Note(which.member);
      if (!Value(which, record)) return false;
      previous = named;
    } while (Take(','));
    return Take('}') && p_ == end_ && !required.Fault();
  }

 private:
  bool Value(MemberKey which, StatsRecord& record) {
    switch (which.member) {
      case Member::kTimestamps: return Timestamps(record.Timestamps);
      case Member::kMessageType: return String(&record.MessageType);
      case Member::kMessageID: return UnsignedInteger(&record.MessageID);
      case Member::kFrom: return String(&record.From);
      case Member::kTo: return String(&record.To);
      case Member::kFileName: return IgnoredString();
      case Member::kBodySize: return PresentInteger(record.BodySize);
      case Member::kMissingTimestamps: return Names();
      case Member::kLatency: return PresentInteger(record.Latencies[which.stage]);
      case Member::kOther: break;
    }
    return false;
  }

  // An optional member that is there: a latency or the body size.
  [[gnu::always_inline]] bool PresentInteger(std::optional<int64_t>& out) {
    int64_t number;
    if (!SignedInteger(&number)) return false;
    out = number;
    return true;
  }

  bool Timestamps(TimestampTable& timestamps) {
    if (!Take('{')) return false;
    if (Take('}')) return true;
    std::size_t previous = kBusinessEventCount;  // the object's start, or a name that is no business event
    do {
      uint8_t& guess = keyAfter_.eventAfter[previous];
      std::size_t event = guess;
      if (event == kBusinessEventCount || !TakeKeyAndColon(kEventKeyColons[event])) {
        std::string_view name;
        if (!String(&name) || !Take(':')) return false;
        // Names that are not business events cannot come from latency-summary; they count for nothing.
        const std::optional<BusinessEvent> found = FindBusinessEvent(name);
        event = found ? static_cast<std::size_t>(*found) : kBusinessEventCount;
        guess = static_cast<uint8_t>(event);
      }
      int64_t ts;
      if (!SignedInteger(&ts)) return false;
      if (event < kBusinessEventCount) timestamps.RecordEarliest(static_cast<BusinessEvent>(event), ts);
      previous = event;
    } while (Take(','));
    return Take('}');
  }

  bool Names() {
    if (!Take('[')) return false;
    if (Take(']')) return true;
    do {
      if (!IgnoredString()) return false;
    } while (Take(','));
    return Take(']');
  }

  // Steps over `"key":` where it stands at the cursor.
  bool TakeKeyAndColon(const KeyColon& key) {
    if (static_cast<std::size_t>(end_ - p_) < key.size() || !key.StartsAt(p_)) return false;
    p_ += key.size();
    return true;
  }

  // A string whose text is not kept, as a file name: its escapes need only
  // checking, not decoding, but a \u escape is left to simdjson.
  bool IgnoredString() {
    if (!Take('"')) return false;
    while (true) {
      p_ = json_scan::SkipPlainStringBytes(p_, end_);
      if (p_ == end_) return false;
      switch (json_scan::ClassOf(*p_)) {
        case json_scan::kQuote: ++p_; return true;
        case json_scan::kBackslash:
          if (end_ - p_ < 2 || !json_scan::SimpleEscapeValue(p_[1])) return false;
          p_ += 2;
          break;
        case json_scan::kNonASCII: {
          const std::size_t length = WellFormedUTF8Length(Bytes(p_), Bytes(end_));
          if (length == 0) return false;
          p_ += length;
          break;
        }
        default: return false;
      }
    }
  }

  SummaryLineDecoder::KeyOrder& keyAfter_;
};

}  // namespace

Error SummaryLineDecoder::Decode(std::string_view line, StatsRecord& record) {
  if (CompactSummaryLine(line, keyAfter_).Decode(record)) return Error();
  record = StatsRecord{};
  return DecodeByGrammar(line, record);
}

Error SummaryLineDecoder::DecodeByGrammar(std::string_view line, StatsRecord& record) {
  simdjson::dom::element document;
  // The line reader keeps padding readable after every line, so nothing is copied.
  if (const simdjson::error_code error = parser_.parse(line.data(), line.size(), false).get(document)) {
    if (error == simdjson::NUMBER_ERROR) {
      if (Error fault = OutOfRangeNumber(line).Find()) return fault;
    }
    return Error(std::string("not valid JSON (") + simdjson::error_message(error) + ")");
  }
  simdjson::dom::object object;
  if (document.get_object().get(object)) return Error("not a JSON object");
  RequiredMembers required;
  for (const auto [key, value] : object) {
    const std::optional<std::size_t> named = FindNamedMember(key);
    const MemberKey which = named ? kNamedMembers[*named].which : MemberKey{};
    required.Note(which.member);
    if (Error fault = ReadMember(key, which, value, record)) return fault;
  }
  return required.Fault();
}

}  // namespace latencylog
