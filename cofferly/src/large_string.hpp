#pragma once
// Standard buffers (std::string, the public Bytes) for whole files, their
// base64 text and uploads.
//
// The JSON value type holds std::string and the API hands out Bytes, so
// their allocators cannot be changed; these back a large buffer with huge
// pages instead, which makes its first touch about three times cheaper.

#include <cstddef>
#include <string>

#include "cofferly/bytes.hpp"

namespace cofferly {

// Reserves room for `capacity` characters or bytes, on huge pages when it
// is large.
void reserve_large(std::string& text, std::size_t capacity);
void reserve_large(Bytes& bytes, std::size_t capacity);

// A string of `size` zero characters, so backed: the zeroing is then its
// only first touch.
std::string large_string(std::size_t size);

}  // namespace cofferly
