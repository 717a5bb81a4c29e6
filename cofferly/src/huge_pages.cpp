/*
 * Rounds the start of the range up and its end down to 2 MiB boundaries, and advises only the
 * whole huge pages between them.
 */
#include "huge_pages.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace cofferly::detail {

void advise_huge_pages(void* begin, std::size_t size) {
  auto start = reinterpret_cast<std::uintptr_t>(begin);
  // With a start at 1 MiB and a size of 5 MiB, first is 2 MiB and last is 6 MiB, so 4 MiB is
  // advised.
  std::uintptr_t first = (start + kHugePageSize - 1) & ~(kHugePageSize - 1);
  std::uintptr_t last = (start + size) & ~(kHugePageSize - 1);
  // A range holding no whole huge page makes no call, and the madvise result is ignored.
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace cofferly::detail
