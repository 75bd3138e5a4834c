#include "latencylog/memory/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>
#include <vector>

namespace latencylog {

void AdviseHugePages(void* begin, std::size_t bytes) {
  const uintptr_t start = (reinterpret_cast<uintptr_t>(begin) + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(begin) + bytes) & ~(kHugePageBytes - 1);
  if (start < end) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

namespace {

std::size_t WholeHugePages(std::size_t bytes) { return (bytes + kHugePageBytes - 1) & ~(kHugePageBytes - 1); }

// Pages given back, kept mapped for the next array. A page fresh from the
// system costs a fault and the zeroing of it (on a virtual machine that hands
// freed memory back to its host, far more than the writing it is for, and the
// more so the more threads fault at once), and a run frees arrays of millions
// while it makes others as large: a chunk's gathering, the room a sort takes.
// Neither the part of a piece an array leaves nor the pieces kept once an
// array fits in none are held on to: the process then holds no more than it
// did when it gave them back.
class KeptPages {
 public:
  // Of the pieces kept, the smallest of at least `size` bytes, cut to them; null where none is.
  void* Take(std::size_t size) {
    const std::lock_guard lock(mutex_);
    auto best = pieces_.end();
    for (auto piece = pieces_.begin(); piece != pieces_.end(); ++piece) {
      if (piece->size >= size && (best == pieces_.end() || piece->size < best->size)) best = piece;
    }
    if (best == pieces_.end()) {
      for (const Piece& piece : pieces_) ::munmap(piece.start, piece.size);
      pieces_.clear();
      return nullptr;
    }
    const Piece taken = *best;
    pieces_.erase(best);
    if (taken.size > size) ::munmap(static_cast<std::byte*>(taken.start) + size, taken.size - size);
    return taken.start;
  }

  void Keep(void* start, std::size_t size) {
    const std::lock_guard lock(mutex_);
    pieces_.push_back({start, size});
  }

 private:
  struct Piece {
    void* start;
    std::size_t size;
  };
  std::mutex mutex_;
  std::vector<Piece> pieces_;
};

// Never destroyed: an array may be given back by a static's destructor.
KeptPages& Kept() {
  static auto* kept = new KeptPages;
  return *kept;
}

}  // namespace

// The mapping starts on a huge page and ends on one, so that every part of it
// can be a huge page: a mapping where the system chose would start anywhere,
// and its ragged ends would fault in 4 KiB at a time.
void* MapHugePages(std::size_t bytes) {
  const std::size_t size = WholeHugePages(bytes);
  if (void* kept = Kept().Take(size)) return kept;
  void* memory = ::mmap(nullptr, size + kHugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  const auto mapped = reinterpret_cast<uintptr_t>(memory);
  const uintptr_t start = (mapped + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  if (start > mapped) ::munmap(memory, start - mapped);
  if (const uintptr_t end = mapped + size + kHugePageBytes; end > start + size) {
    ::munmap(reinterpret_cast<void*>(start + size), end - (start + size));
  }
  ::madvise(reinterpret_cast<void*>(start), size, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(start);
}

void UnmapPages(void* begin, std::size_t bytes) { Kept().Keep(begin, WholeHugePages(bytes)); }

void FaultIn(std::span<std::byte> bytes) {
  constexpr uintptr_t kPage = 4096;
  const uintptr_t start = reinterpret_cast<uintptr_t>(bytes.data()) & ~(kPage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(bytes.data()) + bytes.size()) & ~(kPage - 1);
  if (start < end) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
}

}  // namespace latencylog
