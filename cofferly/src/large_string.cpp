#include "cofferly/large_string.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace cofferly {

namespace {
constexpr std::size_t kHugePageSize = std::size_t{2} << 20;
}

void reserve_large(std::string& text, std::size_t capacity) {
  text.reserve(capacity);
  if (capacity < 2 * kHugePageSize) return;
  // Large blocks come straight from mmap, untouched: mark the whole huge
  // pages inside the block before anything writes to it.
  auto begin = reinterpret_cast<std::uintptr_t>(text.data());
  std::uintptr_t first = (begin + kHugePageSize - 1) & ~(kHugePageSize - 1);
  std::uintptr_t last = (begin + capacity) & ~(kHugePageSize - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

std::string large_string(std::size_t size) {
  std::string text;
  reserve_large(text, size);
  text.resize(size);
  return text;
}

}  // namespace cofferly
