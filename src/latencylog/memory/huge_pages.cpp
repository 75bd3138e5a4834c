#include "latencylog/memory/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace latencylog {

void AdviseHugePages(void* begin, std::size_t bytes) {
  const uintptr_t start = (reinterpret_cast<uintptr_t>(begin) + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(begin) + bytes) & ~(kHugePageBytes - 1);
  if (start < end) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

namespace {

std::size_t WholeHugePages(std::size_t bytes) { return (bytes + kHugePageBytes - 1) & ~(kHugePageBytes - 1); }

}  // namespace

// The mapping starts on a huge page and ends on one, so that every part of it
// can be a huge page: a mapping where the system chose would start anywhere,
// and its ragged ends would fault in 4 KiB at a time.
void* MapHugePages(std::size_t bytes) {
  const std::size_t size = WholeHugePages(bytes);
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

void UnmapPages(void* begin, std::size_t bytes) { ::munmap(begin, WholeHugePages(bytes)); }

void FaultIn(std::span<std::byte> bytes) {
  constexpr uintptr_t kPage = 4096;
  const uintptr_t start = reinterpret_cast<uintptr_t>(bytes.data()) & ~(kPage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(bytes.data()) + bytes.size()) & ~(kPage - 1);
  if (start < end) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
}

}  // namespace latencylog
