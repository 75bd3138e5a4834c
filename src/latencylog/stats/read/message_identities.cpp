/*
 * Tells whether a run holds the same message identity twice, either by order or by keeping each
 * identity. By order, Note and Append check that an identity lies strictly after the last one, and
 * hold no more than the first and the last. Otherwise each record becomes a Mark of pooled string
 * ids, Append translates a chunk's ids and line numbers into this object's own, and FindRepeat
 * sorts the marks so that equal identities become neighbours. Chunks must be appended in input
 * order, since the order check compares the last identity here with the first of the next chunk.
 */
#include "latencylog/stats/read/message_identities.h"

#include <algorithm>
#include <tuple>

#include "latencylog/read/message_key.h"
#include "latencylog/text/number_format.h"
#include "latencylog/text/same_bytes.h"

namespace latencylog {

namespace {

// The order latency-summary writes: From, To, MessageID, then MessageType, as
// ranks in byte order; of equal identities, the one read first.
auto OrderOf(const auto& mark) {
  // Compares plain integers, so from, to and messageType must already be ranks: as pool ids they
  // would not give byte order.
  return std::tie(mark.from, mark.to, mark.messageID, mark.messageType, mark.input, mark.line);
}

// Borrows its strings, so a view holds only while the record or Identity behind it is alive and
// unchanged.
struct IdentityView {
  std::string_view from, to, type;
  uint64_t messageID;
};

IdentityView ViewOf(const StatsRecord& record) {
  return {record.From, record.To, record.MessageType, record.MessageID};
}
IdentityView ViewOf(const auto& kept) { return {kept.from, kept.to, kept.type, kept.messageID}; }

// Whether `b` lies after `a` in that order; `sameFrom` and `sameTo` whether
// their senders and their receivers are the same bytes, as they mostly are.
// Every record's identity is placed so, forced inline.
[[gnu::always_inline]] inline bool After(const IdentityView& a, const IdentityView& b, bool sameFrom, bool sameTo) {
  if (!sameFrom) return a.from < b.from;
  if (!sameTo) return a.to < b.to;
  if (a.messageID != b.messageID) return a.messageID < b.messageID;
  // Strictly less: for two equal identities this is false, so a repeat right after its first
  // reading counts as out of order.
  return a.type < b.type;
}

[[gnu::always_inline]] inline bool After(const IdentityView& a, const IdentityView& b) {
  return After(a, b, SameBytes(a.from, b.from), SameBytes(a.to, b.to));
}

}  // namespace

uint32_t MessageIdentities::Intern(std::string_view text, uint32_t& last) {
  // UINT32_MAX stands for no string yet and must be ruled out before Text is asked for it.
  if (last != UINT32_MAX && SameBytes(strings_.Text(last), text)) return last;
  return last = strings_.Intern(text);
}

void MessageIdentities::NoteOrder(const StatsRecord& record) {
  const IdentityView next = ViewOf(record);
  if (!noted_) {
    first_ = {std::string(next.from), std::string(next.to), std::string(next.type), next.messageID};
    last_ = first_;
    noted_ = true;
    return;
  }
  const bool sameFrom = SameBytes(last_.from, next.from), sameTo = SameBytes(last_.to, next.to);
  // Must run before last_ is overwritten below, which then copies only the strings that changed.
  if (!After(ViewOf(last_), next, sameFrom, sameTo)) inOrder_ = false;
  if (!sameFrom) last_.from.assign(next.from);
  if (!sameTo) last_.to.assign(next.to);
  if (!SameBytes(last_.type, next.type)) last_.type.assign(next.type);
  last_.messageID = next.messageID;
}

void MessageIdentities::Note(const StatsRecord& record, uint32_t input, uint64_t line) {
  if (keep_ == Keep::kOrder) {
    // A broken order cannot be mended by later records, so noting stops; last_ goes stale, but
    // inOrder_ stays false.
    if (inOrder_) NoteOrder(record);
    return;
  }
  if (!ofChunk_) SkipSmallSizes(marks_);
  marks_.push_back({record.MessageID, Intern(record.From, lastIds_[0]), Intern(record.To, lastIds_[1]),
                    Intern(record.MessageType, lastIds_[2]), input, line});
}

void MessageIdentities::Append(MessageIdentities& later, uint64_t lineBase) {
  if (keep_ == Keep::kOrder) {
    if (later.noted_) {
      // Each side has checked its own records, so only the seam is left: if this ends at ID 5 and
      // `later` starts at the same identity, the repeat shows here.
      if (noted_ && !After(ViewOf(last_), ViewOf(later.first_))) inOrder_ = false;
      if (!noted_) first_ = later.first_;
      // Swapped rather than copied, so `later` keeps string buffers to reuse; its noted_ is
      // cleared below, so the old contents are not compared again.
      std::swap(last_, later.last_);
      noted_ = true;
    }
    inOrder_ = inOrder_ && later.inOrder_;
    later.inOrder_ = true;
    later.noted_ = false;
    return;
  }
  std::vector<uint32_t> ids(later.strings_.size());
  // Interns each pooled string of `later` once, not once per mark: ids[0] == 4 means its string 0
  // is string 4 here.
  for (uint32_t id = 0; id < ids.size(); ++id) ids[id] = strings_.Intern(later.strings_.Text(id));
  for (Mark mark : later.marks_) {
    mark.from = ids[mark.from];
    mark.to = ids[mark.to];
    mark.messageType = ids[mark.messageType];
    mark.line += lineBase;
    SkipSmallSizes(marks_);
    marks_.push_back(mark);
  }
  later.marks_.clear();
  later.strings_ = {};
  // Has to go with the strings: an old id would point into a pool that no longer holds it.
  later.lastIds_ = {UINT32_MAX, UINT32_MAX, UINT32_MAX};
}

std::span<std::byte> MessageIdentities::Ahead(std::size_t messages) { return RoomAhead(marks_, messages, ahead_); }

Error MessageIdentities::FindRepeat(const std::vector<std::string>& names) {
  std::vector<Mark, HugePageAllocator<Mark>> marks = std::move(marks_);
  marks_ = {};
  const std::vector<uint32_t> ranks = strings_.RanksInByteOrder();
  for (Mark& mark : marks) {
    mark.from = ranks[mark.from];
    mark.to = ranks[mark.to];
    mark.messageType = ranks[mark.messageType];
  }
  const auto before = [](const Mark& a, const Mark& b) { return OrderOf(a) < OrderOf(b); };
  // Each input as latency-summary wrote it is in order already, so sorting
  // comes down to one pass per input and merging them.
  std::vector<std::size_t> starts;
  // Inputs numbered 0, 0, 0, 1, 1 give starts 0 and 3, then 5 as the end; with no marks there is
  // nothing to sort.
  for (std::size_t i = 0; i < marks.size(); ++i) {
    if (i == 0 || marks[i].input != marks[i - 1].input) starts.push_back(i);
  }
  starts.push_back(marks.size());
  for (std::size_t s = 0; s + 1 < starts.size(); ++s) {
    const auto first = marks.begin() + static_cast<std::ptrdiff_t>(starts[s]);
    const auto last = marks.begin() + static_cast<std::ptrdiff_t>(starts[s + 1]);
    if (!std::is_sorted(first, last, before)) std::sort(first, last, before);
    if (s > 0) std::inplace_merge(marks.begin(), first, last, before);
  }
  const Mark* again = nullptr;
  const Mark* earlier = nullptr;
  for (std::size_t i = 1; i < marks.size(); ++i) {
    const Mark& a = marks[i - 1];
    const Mark& b = marks[i];
    if (a.from != b.from || a.to != b.to || a.messageID != b.messageID || a.messageType != b.messageType) continue;
    if (!again || std::tie(b.input, b.line) < std::tie(again->input, again->line)) {
      again = &b;
      earlier = &a;
    }
  }
  if (!again) return Error();
  // Ranks name the strings again through the ids that hold them.
  std::vector<uint32_t> idOfRank(ranks.size());
  // Inverts the ranks: {2, 0, 1} becomes {1, 2, 0}.
  for (uint32_t id = 0; id < ranks.size(); ++id) idOfRank[ranks[id]] = id;
  const auto text = [&](uint32_t rank) { return std::string_view(strings_.Text(idOfRank[rank])); };
  const MessageKey key{text(again->messageType), again->messageID, text(again->from), text(again->to)};
  return Error("message " + MessageName(key) + " was read before, at " + names[earlier->input] + " line " +
               DecimalText(earlier->line) + ": latency-summary writes each message once")
      .In("read summary file", names[again->input], again->line);
}

}  // namespace latencylog
