#pragma once
// The one byte-string type of the code base.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "cofferly/buffer_allocator.hpp"

namespace cofferly {

// Owned bytes. The allocator leaves new elements uninitialised (a whole-file
// buffer is written once, not zeroed first) and backs large buffers with huge
// pages, which halves the cost of first touching them.
using Bytes = std::vector<std::uint8_t, BufferAllocator<std::uint8_t>>;

// A read-only view of bytes, for inputs.
using ByteView = std::span<const std::uint8_t>;

}  // namespace cofferly
