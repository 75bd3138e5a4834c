#include "latencylog/memory/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace latencylog {

void AdviseHugePages(void* begin, std::size_t bytes) {
  const uintptr_t start = (reinterpret_cast<uintptr_t>(begin) + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(begin) + bytes) & ~(kHugePageBytes - 1);
  if (start < end) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

void* MapHugePages(std::size_t bytes) {
  void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  AdviseHugePages(memory, bytes);
  return memory;
}

void UnmapPages(void* begin, std::size_t bytes) { ::munmap(begin, bytes); }

}  // namespace latencylog
