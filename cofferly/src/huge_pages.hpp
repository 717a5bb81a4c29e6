#pragma once
// Transparent huge pages for large buffers: the first touch of fresh memory
// is the dearest step of whole-file work here, and costs about a third as
// much on 2 MiB pages.

#include <cstddef>

namespace cofferly::detail {

inline constexpr std::size_t kHugePageSize = std::size_t{2} << 20;

// Asks for huge pages on the whole huge pages inside [begin, begin + size),
// before anything touches them. A hint: nothing happens when it fails.
void advise_huge_pages(void* begin, std::size_t size);

}  // namespace cofferly::detail
