#pragma once

#include <algorithm>
#include <cstddef>
#include <new>
#include <span>

namespace latencylog {

inline constexpr std::size_t kHugePageBytes = std::size_t{1} << 21;

// Asks for transparent huge pages over the whole huge pages of [begin, begin +
// bytes): a large array filled once then faults once per 2 MiB instead of per
// 4 KiB. Only advice: where the system declines, nothing changes.
void AdviseHugePages(void* begin, std::size_t bytes);

// `bytes`, rounded up to whole huge pages, mapped from the system on a huge
// page's boundary, huge pages asked for before anything touches them; throws
// std::bad_alloc when the system has none to give. UnmapPages takes the same `bytes`.
void* MapHugePages(std::size_t bytes);
void UnmapPages(void* begin, std::size_t bytes);

// For arrays that grow to millions of elements: from the size of one huge
// page on, each allocation is mapped with huge pages, so that filling it costs
// a fault per 2 MiB; smaller ones come from the heap as usual.
template <typename T>
struct HugePageAllocator {
  using value_type = T;

  HugePageAllocator() = default;
  template <typename U>
  HugePageAllocator(const HugePageAllocator<U>&) {}

  T* allocate(std::size_t n) {
    if (IsMapped(n)) return static_cast<T*>(MapHugePages(n * sizeof(T)));
    return static_cast<T*>(::operator new (n * sizeof(T), std::align_val_t{alignof(T)}));
  }
  void deallocate(T* items, std::size_t n) {
    if (IsMapped(n)) {
      UnmapPages(items, n * sizeof(T));
    } else {
      ::operator delete (items, std::align_val_t{alignof(T)});
    }
  }

  template <typename U>
  bool operator==(const HugePageAllocator<U>&) const {
    return true;
  }

 private:
  static bool IsMapped(std::size_t n) { return n >= kHugePageBytes / sizeof(T); }
};

// Past the small sizes, an array that will hold millions jumps to a huge page
// at once, so that it does not fault in the sizes below one 4 KiB at a time on
// the way up. Called before each element is added.
template <typename Vector>
void SkipSmallSizes(Vector& items) {
  using T = typename Vector::value_type;
  constexpr std::size_t kFrom = (std::size_t{128} << 10) / sizeof(T), kTo = kHugePageBytes / sizeof(T);
  if (items.size() == kFrom && items.capacity() < kTo) items.reserve(kTo);
}

// Faults in the whole pages of `bytes`, mapped and not yet touched, as
// writing them would, but with nothing written: a thread with time to spare
// does it for one that will write there. Only advice.
void FaultIn(std::span<std::byte> bytes);

// Of the room past `items`' size, the bytes `count` more elements will take,
// less those handed out before, as `handed` counts them: for FaultIn.
template <typename Vector>
std::span<std::byte> RoomAhead(Vector& items, std::size_t count, std::size_t& handed) {
  const std::size_t from = std::max(handed, items.size());
  const std::size_t to = std::min(items.capacity(), items.size() + count);
  if (to <= from) return {};
  handed = to;
  return std::as_writable_bytes(std::span(items.data() + from, to - from));
}

// Empties `items` and gives its memory back: `items = {}` keeps it, being
// the assignment of an empty list.
template <typename Vector>
void Release(Vector& items) {
  Vector().swap(items);
}

}  // namespace latencylog
