#include "page_prefault.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

#include "huge_pages.hpp"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

namespace cofferly::detail {
namespace {

constexpr unsigned kThreads = 4;

// Populates every `step`-th huge page from `first` on; stops at the first
// refusal (an old kernel, or memory the system will not give).
void populate_every(std::uint8_t* begin, std::size_t size, std::size_t first, std::size_t step) {
  for (std::size_t at = first * kHugePageSize; at < size; at += step * kHugePageSize) {
    if (::madvise(begin + at, std::min(kHugePageSize, size - at), MADV_POPULATE_WRITE) != 0) return;
  }
}

}  // namespace

PagePrefault::PagePrefault(void* begin, std::size_t size) {
  // madvise wants a page-aligned start.
  const auto address = reinterpret_cast<std::uintptr_t>(begin);
  const std::uintptr_t aligned = address & ~std::uintptr_t{4095};
  auto* start = reinterpret_cast<std::uint8_t*>(aligned);
  const std::size_t length = size + (address - aligned);
  const std::size_t huge_pages = (length + kHugePageSize - 1) / kHugePageSize;
  const auto count = static_cast<unsigned>(
      std::min<std::size_t>(huge_pages, std::clamp(std::thread::hardware_concurrency() / 2, 1u, kThreads)));
  for (unsigned i = 0; i < count; ++i) {
    threads_.emplace_back([=] { populate_every(start, length, i, count); });
  }
}

PagePrefault::~PagePrefault() {
  for (std::thread& thread : threads_) thread.join();
}

}  // namespace cofferly::detail
