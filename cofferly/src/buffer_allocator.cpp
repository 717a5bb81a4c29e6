#include "cofferly/buffer_allocator.hpp"

#include <sys/mman.h>

#include <cstdlib>

namespace cofferly::detail {

namespace {
// Blocks this large are aligned to a huge page and marked for transparent
// huge pages: first touch of fresh memory is then about three times faster.
constexpr std::size_t kHugePageSize = std::size_t{2} << 20;

bool is_large(std::size_t size) { return size >= kHugePageSize; }

std::size_t round_up_to_huge_page(std::size_t size) {
  return (size + kHugePageSize - 1) & ~(kHugePageSize - 1);
}
}  // namespace

void* allocate_buffer(std::size_t size) {
  if (!is_large(size)) return ::operator new(size);
  void* pointer = std::aligned_alloc(kHugePageSize, round_up_to_huge_page(size));
  if (pointer == nullptr) throw std::bad_alloc();
  madvise(pointer, round_up_to_huge_page(size), MADV_HUGEPAGE);  // a hint; failure is harmless
  return pointer;
}

void release_buffer(void* pointer, std::size_t size) noexcept {
  if (!is_large(size)) {
    ::operator delete(pointer);
  } else {
    std::free(pointer);
  }
}

}  // namespace cofferly::detail
