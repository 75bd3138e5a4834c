#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "latencylog/error.h"
#include "latencylog/memory/huge_pages.h"
#include "latencylog/read/string_pool.h"
#include "latencylog/stats/gather/stats_record.h"

namespace latencylog {

// Where each message identity of a run was read. latency-summary writes an
// identity once, so one read twice is a run given twice, whole or in part,
// whose messages would all count twice.
class MessageIdentities {
 public:
  // What is kept of them: each identity, which finds a repeat among any inputs
  // in any order; or whether each came after the one before in the order
  // latency-summary writes, which rules a repeat in one input out wherever it
  // holds, with none of the memory each identity takes.
  enum class Keep { kEach, kOrder };

  // `ofChunk`: of a part of a run, which grows no further than a few thousand.
  explicit MessageIdentities(Keep keep = Keep::kEach, bool ofChunk = false) : keep_(keep), ofChunk_(ofChunk) {}

  // The record read at `line` of the input numbered `input`.
  void Note(const StatsRecord& record, uint32_t input, uint64_t line);

  // Adds what `later` noted of the lines after those noted here, its line
  // numbers counted on from `lineBase` in their input, and empties `later`,
  // its memory kept for more.
  void Append(MessageIdentities& later, uint64_t lineBase);

  // Room for `messages` more marks, mapped and not yet touched; and of it, the
  // memory `messages` more will take, not handed out by an earlier call.
  void Reserve(std::size_t messages) {
    if (keep_ == Keep::kEach) marks_.reserve(messages);
  }
  std::span<std::byte> Ahead(std::size_t messages);

  Keep keep() const { return keep_; }

  // Keep::kOrder: whether every identity came after the one before.
  bool InOrder() const { return inOrder_; }

  // Keep::kEach: of the identities read twice, the one read again first,
  // placed where it was read again and naming where it was read before;
  // nothing when every identity was read once. `names` are the inputs' names
  // by number. Lets go of what was noted.
  Error FindRepeat(const std::vector<std::string>& names);

 private:
  struct Mark {
    uint64_t messageID;
    uint32_t from, to, messageType;  // StringPool ids, then their ranks in byte order
    uint32_t input;
    uint64_t line;
  };

  // A sender, receiver or type as the last record of its field had it: in a
  // file sorted as latency-summary writes, most are the same as the last.
  uint32_t Intern(std::string_view text, uint32_t& last);

  // An identity kept whole, for Keep::kOrder.
  struct Identity {
    std::string from, to, type;
    uint64_t messageID = 0;
  };
  void NoteOrder(const StatsRecord& record);

  Keep keep_;
  bool ofChunk_;
  StringPool strings_;
  std::array<uint32_t, 3> lastIds_ = {UINT32_MAX, UINT32_MAX, UINT32_MAX};  // from, to, type
  std::vector<Mark, HugePageAllocator<Mark>> marks_;  // one per message: millions, faulted a huge page at a time
  std::size_t ahead_ = 0;
  bool inOrder_ = true;
  bool noted_ = false;
  Identity first_, last_;  // of those noted, for Keep::kOrder
};

}  // namespace latencylog
