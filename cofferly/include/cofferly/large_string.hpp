#pragma once
// std::string buffers for whole files, their base64 text and uploads.
//
// The JSON value type holds std::string, so its allocator cannot be changed;
// these back a large string's buffer with huge pages instead, which makes
// its first touch about three times cheaper.

#include <cstddef>
#include <string>

namespace cofferly {

// Reserves room for `capacity` characters, on huge pages when it is large.
void reserve_large(std::string& text, std::size_t capacity);

// A string of `size` zero characters, so backed: the zeroing is then its
// only first touch.
std::string large_string(std::size_t size);

}  // namespace cofferly
