#pragma once
// std::string buffers for whole files and their base64 text.

#include <cstddef>
#include <string>

namespace cofferly::detail {

// A string of `size` zero bytes whose buffer, when large, is backed by huge
// pages: the zeroing is then the buffer's only first touch and costs a third
// of what 4 KiB pages cost. (The JSON value type holds std::string, so its
// allocator cannot be changed.)
std::string large_string(std::size_t size);

}  // namespace cofferly::detail
