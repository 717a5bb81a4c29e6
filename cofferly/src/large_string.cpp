#include "cofferly/large_string.hpp"

#include "huge_pages.hpp"

namespace cofferly {

void reserve_large(std::string& text, std::size_t capacity) {
  text.reserve(capacity);
  // Large blocks come straight from mmap, untouched.
  if (capacity >= 2 * detail::kHugePageSize) detail::advise_huge_pages(text.data(), capacity);
}

std::string large_string(std::size_t size) {
  std::string text;
  reserve_large(text, size);
  text.resize(size);
  return text;
}

}  // namespace cofferly
