/*
 * Reserves large string and byte buffers. For capacities of at least two huge pages, it advises
 * huge-page backing before anything is written.
 */
#include "large_string.hpp"

#include "huge_pages.hpp"

namespace cofferly {

namespace {

// Large blocks come straight from mmap, untouched.
template <typename Buffer>
void reserve_on_huge_pages(Buffer& buffer, std::size_t capacity) {
  buffer.reserve(capacity);
  // The advice is given right after reserve, before any write touches the block.
  if (capacity >= 2 * detail::kHugePageSize) detail::advise_huge_pages(buffer.data(), capacity);
}

}  // namespace

void reserve_large(std::string& text, std::size_t capacity) { reserve_on_huge_pages(text, capacity); }

void reserve_large(Bytes& bytes, std::size_t capacity) { reserve_on_huge_pages(bytes, capacity); }

std::string large_string(std::size_t size) {
  std::string text;
  reserve_large(text, size);
  // resize keeps the reserved block, so zero-filling it is the first touch.
  text.resize(size);
  return text;
}

}  // namespace cofferly
