#pragma once
// Finds the first byte of JSON string content that needs a closer look:
// '"', '\\', a control character or a byte outside ASCII. The strings of a
// package are hundreds of megabytes of base64, so this runs 64 bytes a step
// where the CPU allows, else eight.

#include <cstddef>

namespace cofferly::detail {

std::size_t find_special_json_byte(const char* data, std::size_t size);

}  // namespace cofferly::detail
