#include "latencylog/summary/fold.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <string_view>

#include "latencylog/memory/huge_pages.h"
#include "latencylog/read/message_key.h"
#include "latencylog/read/raw_log_reader.h"
#include "latencylog/read/string_pool.h"
#include "latencylog/text/same_bytes.h"

namespace latencylog {

namespace {

uint64_t HashMessageKey(const MessageKey& key) {
  return HashBytes(HashBytes(HashBytes(MixWord(0, key.MessageID), key.MessageType), key.From), key.To);
}

template <typename T, typename Allocator>
void FreeMemoryOf(std::vector<T, Allocator>& items) {
  std::vector<T, Allocator>().swap(items);
}

// Elements in fixed-size blocks mapped from the system directly: growing never
// moves what is held, and freeing the store returns its memory at once, which
// the allocator's heap would keep. Each block is one huge page where the system
// grants it, so that filling the store faults once per block, not per 4 KiB.
template <typename T>
class BlockStore {
 public:
  static constexpr std::size_t kBlockBytes = kHugePageBytes;
  static constexpr std::size_t kBlockSize = kBlockBytes / sizeof(T);

  std::size_t size() const { return size_; }
  T& operator[](std::size_t i) { return blocks_[i / kBlockSize][i % kBlockSize]; }
  const T& operator[](std::size_t i) const { return blocks_[i / kBlockSize][i % kBlockSize]; }

  T& Append() {
    if (size_ % kBlockSize == 0) blocks_.push_back(MapBlock());
    return (*this)[size_++];
  }

 private:
  struct Unmapper {
    void operator()(T* block) const {
      std::destroy_n(block, kBlockSize);
      UnmapPages(block, kBlockBytes);
    }
  };
  using Block = std::unique_ptr<T[], Unmapper>;

  static Block MapBlock() {
    T* block = static_cast<T*>(MapHugePages(kBlockBytes));
    std::uninitialized_value_construct_n(block, kBlockSize);
    return Block(block);
  }

  std::vector<Block> blocks_;
  std::size_t size_ = 0;
};

// Puts items[order[i]] at position i, moving each item once.
template <typename Items>
void Permute(Items& items, std::vector<uint32_t>& order) {
  for (std::size_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    auto held = std::move(items[start]);
    std::size_t at = start;
    while (order[at] != start) {
      const std::size_t from = order[at];
      items[at] = std::move(items[from]);
      order[at] = static_cast<uint32_t>(at);
      at = from;
    }
    items[at] = std::move(held);
    order[at] = static_cast<uint32_t>(at);
  }
}

// What the fold keeps of one message until the end: its key as pool numbers,
// its file name as a piece of one shared buffer. A third of a Summary's size.
struct FoldedMessage {
  uint64_t messageID = 0;
  uint32_t messageType = 0, from = 0, to = 0;  // StringPool ids
  uint32_t fileNameLength = 0;
  uint64_t fileNameOffset = 0;
  int64_t bodySize = 0;
  uint16_t fileNameInput = 0, bodySizeInput = 0;  // the inputs they came from
  TimestampTable timestamps;
};

// More inputs than this share its number: still in order, as they are read one after another.
uint16_t InputNumber(std::size_t input) { return static_cast<uint16_t>(std::min<std::size_t>(input, UINT16_MAX)); }

// An event held back from the fold until the next one is decoded, with copies
// of the strings its line held, one after another in memory reused from event
// to event: holding one allocates only for strings longer than any before.
struct PendingEvent {
  bool held = false;
  BusinessEvent name{};
  uint64_t hash = 0;
  uint16_t input = 0;
  Event event;  // its strings view the copies

  void Hold(const Event& from, BusinessEvent businessEvent, uint64_t keyHash, uint16_t inputNumber) {
    held = true;
    name = businessEvent;
    hash = keyHash;
    input = inputNumber;
    event = from;
    event.NodeRole = event.NodeID = event.Name = {};
    const std::size_t bytes = from.MessageType.size() + from.From.size() + from.To.size() + from.FileName.size();
    if (copies_.size() < bytes) copies_.resize(bytes);
    char* at = copies_.data();
    const auto copy = [&at](std::string_view text) {
      if (text.empty()) return std::string_view();
      std::memcpy(at, text.data(), text.size());
      at += text.size();
      return std::string_view(at - text.size(), text.size());
    };
    event.MessageType = copy(from.MessageType);
    event.From = copy(from.From);
    event.To = copy(from.To);
    event.FileName = copy(from.FileName);
  }

 private:
  std::string copies_;
};

// The sort order of a message (MessageKey's, with strings as their ranks),
// packed small so that sorting touches little memory.
struct SortKey {
  uint32_t from, to;  // ranks
  uint64_t messageID;
  uint32_t messageType;  // rank
  uint32_t position;

  bool operator<(const SortKey& other) const {
    if (from != other.from) return from < other.from;
    if (to != other.to) return to < other.to;
    if (messageID != other.messageID) return messageID < other.messageID;
    return messageType < other.messageType;
  }
};

}  // namespace

class MessageFold::State {
 public:
  void Add(const Event& event, uint16_t input) {
    const std::optional<BusinessEvent> businessEvent = FindBusinessEvent(event.Name);
    if (!businessEvent) return;
    const MessageKey key = KeyOf(event);
    const uint64_t hash = HashMessageKey(key);
    FoldPending();  // first, so that the events of one message are folded in line order
    if (FoldedMessage* message = FindRecent(key, hash)) {
      FoldInto(*message, event, *businessEvent, input);
      return;
    }
    // The index is far larger than the CPU's cache: its slot is fetched now and
    // probed once the next line is decoded, instead of stalling on it here.
    __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
    pending_.Hold(event, *businessEvent, hash, input);
  }

  // Frees the index and puts the messages in summary order; only Fill and
  // size() may follow.
  void Sort() {
    FoldPending();
    FreeMemoryOf(slots_);
    FreeMemoryOf(hashes_);
    FreeMemoryOf(recent_);
    SortMessages();
  }

  std::size_t size() const { return messages_.size(); }

  void Fill(std::size_t i, Summary& summary) const { FillFrom(messages_[i], summary); }

  Error ForEachKept(const std::function<bool(const TimestampTable&)>& keep,
                    const std::function<Error(const Summary&)>& visit) {
    FoldPending();
    std::vector<uint32_t> kept;
    for (uint32_t position = 0; position < messages_.size(); ++position) {
      if (keep(messages_[position].timestamps)) kept.push_back(position);
    }
    const std::vector<SortKey> keys = SortKeysOf(kept);
    FreeMemoryOf(kept);
    Summary summary;
    for (const SortKey& key : keys) {
      FillFrom(messages_[key.position], summary);
      if (Error error = visit(static_cast<const Summary&>(summary))) return error;
    }
    return Error();
  }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;

  void FillFrom(const FoldedMessage& message, Summary& summary) const {
    // Summaries are walked in key order, so the strings of one mostly repeat
    // those of the one before in the same reused Summary.
    const auto keep = [](std::string& held, const std::string& text) {
      if (held != text) held = text;
    };
    keep(summary.MessageType, strings_.Text(message.messageType));
    summary.MessageID = message.messageID;
    keep(summary.From, strings_.Text(message.from));
    keep(summary.To, strings_.Text(message.to));
    summary.FileName.assign(fileNames_, message.fileNameOffset, message.fileNameLength);
    summary.BodySize = message.bodySize;
    summary.Timestamps = message.timestamps;
    completeSummary(summary);
  }

  // Open addressing over creation positions; the tag (upper hash bits) spares
  // most probes a look at the message itself. Huge pages, so that its random
  // probes, one per message and file, seldom miss the TLB as well as the cache.
  struct Slot {
    uint32_t position = kEmpty;
    uint32_t tag = 0;
  };
  using Index = std::vector<Slot, HugePageAllocator<Slot>>;

  // The events of one message arrive close together, so the messages seen last
  // are remembered in a small direct-mapped cache that stays in the CPU's cache,
  // while the index itself grows far beyond it.
  static constexpr std::size_t kRecentSize = 8192;
  struct Recent {
    uint64_t hash = 0;
    uint32_t position = kEmpty;
  };

  MessageKey StoredKey(const FoldedMessage& message) const {
    return {strings_.Text(message.messageType), message.messageID, strings_.Text(message.from),
            strings_.Text(message.to)};
  }

  FoldedMessage* FindRecent(const MessageKey& key, uint64_t hash) {
    const Recent& recent = recent_[hash % kRecentSize];
    if (recent.hash != hash || recent.position == kEmpty) return nullptr;
    FoldedMessage& message = messages_[recent.position];
    return StoredKey(message) == key ? &message : nullptr;
  }

  FoldedMessage* FindInIndex(const MessageKey& key, uint64_t hash) {
    const uint32_t tag = static_cast<uint32_t>(hash >> 32);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = hash & mask; slots_[slot].position != kEmpty; slot = (slot + 1) & mask) {
      if (slots_[slot].tag != tag) continue;
      FoldedMessage& message = messages_[slots_[slot].position];
      if (!(StoredKey(message) == key)) continue;
      recent_[hash % kRecentSize] = {hash, slots_[slot].position};
      return &message;
    }
    return nullptr;
  }

  void FoldPending() {
    if (!pending_.held) return;
    pending_.held = false;
    const Event& event = pending_.event;
    if (FoldedMessage* message = FindInIndex(KeyOf(event), pending_.hash)) {
      FoldInto(*message, event, pending_.name, pending_.input);
    } else {
      RecordTimestamp(Create(event, pending_.hash, pending_.input), event, pending_.name);
    }
  }

  // Read in input order, a message keeps its first file name and its last
  // positive body size (else the size its first event gave); an event of an
  // earlier input, read later, is placed where it would have been read.
  void FoldInto(FoldedMessage& message, const Event& event, BusinessEvent name, uint16_t input) {
    if (message.fileNameLength == 0 || input < message.fileNameInput) SetFileName(message, event.FileName, input);
    const bool positive = event.BodySize > 0, held = message.bodySize > 0;
    if (positive ? !held || input >= message.bodySizeInput : !held && input < message.bodySizeInput) {
      message.bodySize = event.BodySize;
      message.bodySizeInput = input;
    }
    RecordTimestamp(message, event, name);
  }

  static void RecordTimestamp(FoldedMessage& message, const Event& event, BusinessEvent name) {
    // A line without a timestamp still names its message, but 0 would win as the
    // earliest time and give latencies of decades.
    if (event.HasTsUnixNano) message.timestamps.RecordEarliest(name, event.TsUnixNano);
  }

  FoldedMessage& Create(const Event& event, uint64_t hash, uint16_t input) {
    const uint32_t position = static_cast<uint32_t>(messages_.size());
    FoldedMessage& message = messages_.Append();
    message.messageID = event.MessageID;
    message.messageType = strings_.Intern(event.MessageType);
    message.from = strings_.Intern(event.From);
    message.to = strings_.Intern(event.To);
    message.bodySize = event.BodySize;
    message.bodySizeInput = input;
    SetFileName(message, event.FileName, input);
    hashes_.push_back(hash);
    recent_[hash % kRecentSize] = {hash, position};
    if (messages_.size() * 2 > slots_.size()) {
      GrowIndex();  // half load keeps probes short; the new message is indexed with the rest
    } else {
      InsertIntoIndex(slots_, position);
    }
    return message;
  }

  void InsertIntoIndex(Index& slots, uint32_t position) const {
    const std::size_t mask = slots.size() - 1;
    std::size_t slot = hashes_[position] & mask;
    while (slots[slot].position != kEmpty) slot = (slot + 1) & mask;
    slots[slot] = {position, static_cast<uint32_t>(hashes_[position] >> 32)};
  }

  void GrowIndex() {
    Index grown(slots_.size() * 2);
    for (uint32_t position = 0; position < messages_.size(); ++position) InsertIntoIndex(grown, position);
    slots_ = std::move(grown);
  }

  void SetFileName(FoldedMessage& message, std::string_view fileName, uint16_t input) {
    if (fileName.empty()) return;
    message.fileNameInput = input;
    message.fileNameOffset = fileNames_.size();
    message.fileNameLength = static_cast<uint32_t>(fileName.size());
    fileNames_.append(fileName);
  }

  template <typename Keys = std::vector<SortKey>>
  Keys SortKeysOf(const std::vector<uint32_t>& positions) const {
    const std::vector<uint32_t> ranks = strings_.RanksInByteOrder();
    Keys keys(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
      const FoldedMessage& m = messages_[positions[i]];
      keys[i] = {ranks[m.from], ranks[m.to], m.messageID, ranks[m.messageType], positions[i]};
    }
    std::sort(keys.begin(), keys.end());
    return keys;
  }

  void SortMessages() {
    std::vector<uint32_t> order(messages_.size());
    std::iota(order.begin(), order.end(), 0u);
    auto keys = SortKeysOf<std::vector<SortKey, HugePageAllocator<SortKey>>>(order);
    for (std::size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].position;
    FreeMemoryOf(keys);
    Permute(messages_, order);
  }

  PendingEvent pending_;
  StringPool strings_;
  std::string fileNames_;  // the first non-empty file name of each message, one after another
  BlockStore<FoldedMessage> messages_;
  Index slots_ = Index(1024);
  std::vector<uint64_t, HugePageAllocator<uint64_t>> hashes_;  // by creation position, for regrowing the index
  std::vector<Recent> recent_ = std::vector<Recent>(kRecentSize);
};

MessageFold::MessageFold() : state_(std::make_unique<State>()) {}
MessageFold::MessageFold(MessageFold&&) noexcept = default;
MessageFold& MessageFold::operator=(MessageFold&&) noexcept = default;
MessageFold::~MessageFold() = default;

void MessageFold::Add(const Event& event, std::size_t input) { state_->Add(event, InputNumber(input)); }

Error MessageFold::ForEachKept(const std::function<bool(const TimestampTable&)>& keep,
                               const std::function<Error(const Summary&)>& visit) {
  return state_->ForEachKept(keep, visit);
}

FoldedMessages MessageFold::Finish() && {
  state_->Sort();
  return FoldedMessages(std::move(state_));
}

FoldedMessages::FoldedMessages() = default;
FoldedMessages::FoldedMessages(std::unique_ptr<MessageFold::State> state) : state_(std::move(state)) {}
FoldedMessages::FoldedMessages(FoldedMessages&&) noexcept = default;
FoldedMessages& FoldedMessages::operator=(FoldedMessages&&) noexcept = default;
FoldedMessages::~FoldedMessages() = default;

std::size_t FoldedMessages::size() const { return state_ ? state_->size() : 0; }

std::size_t MessageFold::size() const { return state_->size(); }

void FoldedMessages::Fill(std::size_t i, Summary& summary) const { state_->Fill(i, summary); }

Error SummarizeEvents(const std::vector<std::string>& paths, Progress* progress, FoldedMessages* messages) {
  *messages = FoldedMessages();
  MessageFold fold;
  if (progress) progress->CountMessagesWith([&fold] { return static_cast<uint64_t>(fold.size()); });
  Error error = LoadEventsFromFiles(paths, progress, [&fold](const Event& event) { fold.Add(event); });
  if (progress) progress->CountMessagesWith({});
  if (error) return error;
  *messages = std::move(fold).Finish();
  return Error();
}

}  // namespace latencylog
