#pragma once
// The byte-string type of the API.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace cofferly {

// Owned bytes.
using Bytes = std::vector<std::uint8_t>;

// A read-only view of bytes, for inputs.
using ByteView = std::span<const std::uint8_t>;

}  // namespace cofferly
