/*
 * Hands out byte buffers: blocks smaller than kHugePageSize come from operator new, while larger
 * ones are aligned to that size, rounded up to whole huge pages and advised to use them.
 */
#include "buffer_allocator.hpp"

#include <cstdlib>

#include "huge_pages.hpp"

namespace cofferly::detail {

namespace {

bool is_large(std::size_t size) { return size >= kHugePageSize; }

std::size_t round_up_to_huge_page(std::size_t size) {
  return (size + kHugePageSize - 1) & ~(kHugePageSize - 1);
}

}  // namespace

void* allocate_buffer(std::size_t size) {
  if (!is_large(size)) return ::operator new(size);
  void* pointer = std::aligned_alloc(kHugePageSize, round_up_to_huge_page(size));
  if (pointer == nullptr) throw std::bad_alloc();
  advise_huge_pages(pointer, round_up_to_huge_page(size));
  return pointer;
}

void release_buffer(void* pointer, std::size_t size) noexcept {
  // The size chooses the freeing call, so it must equal the size that was given to
  // allocate_buffer.
  if (!is_large(size)) {
    ::operator delete(pointer);
  } else {
    std::free(pointer);
  }
}

}  // namespace cofferly::detail
