#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace latencylog {

// memcpy for the short texts that fill output records: most are names and
// keys of a few dozen bytes, for which a library call costs more than the copy.
// Up to 32 bytes are moved as two overlapping words of 16, 8, 4 or 1 bytes;
// constant sizes fold to plain moves.
[[gnu::always_inline]] inline void CopyBytes(char* to, const char* from, std::size_t n) {
  struct Sixteen {
    uint64_t low, high;
  };
  const auto move = [&](std::size_t offset, auto word) {
    std::memcpy(&word, from + offset, sizeof word);
    std::memcpy(to + offset, &word, sizeof word);
  };
  if (n > 32) {
    std::memcpy(to, from, n);
  } else if (n >= 16) {
    move(0, Sixteen{});
    move(n - 16, Sixteen{});
  } else if (n >= 8) {
    move(0, uint64_t{});
    move(n - 8, uint64_t{});
  } else if (n >= 4) {
    move(0, uint32_t{});
    move(n - 4, uint32_t{});
  } else if (n > 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

// The byte buffer every writer appends to: in memory, or an output that
// writes itself out as it fills (io/output_file.h), so that a writer never
// holds a whole output nor asks for it to be written. Writers append hundreds
// of millions of short pieces, so appending is inline: a constant piece is one
// comparison and a few moves, where a std::string append is a library call.
// Formatters ask for room for the most they can write (Room), write there,
// and hand back where they stopped (CommitUpTo).
class TextBuffer {
 public:
  explicit TextBuffer(std::size_t capacity = 256) { Reallocate(capacity); }
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;
  virtual ~TextBuffer() = default;

  std::size_t size() const { return static_cast<std::size_t>(end_ - storage_.get()); }
  std::string_view view() const { return {storage_.get(), size()}; }
  void clear() { end_ = storage_.get(); }

  // Forced inline: the compiler otherwise calls them, and a call costs more than the append.
  [[gnu::always_inline]] char* Room(std::size_t bytes) {
    if (static_cast<std::size_t>(limit_ - end_) < bytes) MakeRoom(bytes);
    return end_;
  }
  // `end` lies within the room last asked for.
  void CommitUpTo(char* end) { end_ = end; }

  [[gnu::always_inline]] void Append(std::string_view bytes) {
    char* at = Room(bytes.size());
    CopyBytes(at, bytes.data(), bytes.size());
    end_ = at + bytes.size();
  }
  [[gnu::always_inline]] void Append(char c) {
    *Room(1) = c;
    ++end_;
  }
  TextBuffer& operator+=(std::string_view bytes) {
    Append(bytes);
    return *this;
  }
  TextBuffer& operator+=(char c) {
    Append(c);
    return *this;
  }
  char back() const { return end_[-1]; }

 protected:
  // Makes room for `bytes` more when the room left is too small: here by
  // growing; an output writes out what it holds first.
  [[gnu::noinline]] virtual void MakeRoom(std::size_t bytes) {
    const std::size_t needed = size() + bytes;
    Reallocate(std::max(needed, 2 * static_cast<std::size_t>(limit_ - storage_.get())));
  }
  std::size_t RoomLeft() const { return static_cast<std::size_t>(limit_ - end_); }

 private:
  void Reallocate(std::size_t capacity) {
    auto grown = std::make_unique_for_overwrite<char[]>(capacity);
    const std::size_t kept = storage_ ? size() : 0;
    if (kept > 0) std::memcpy(grown.get(), storage_.get(), kept);
    storage_ = std::move(grown);
    end_ = storage_.get() + kept;
    limit_ = storage_.get() + capacity;
  }

  std::unique_ptr<char[]> storage_;
  char* end_ = nullptr;
  char* limit_ = nullptr;
};

}  // namespace latencylog
