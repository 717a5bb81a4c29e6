#pragma once
// Bytes from the cryptographically secure random source.

#include <openssl/rand.h>

#include <stdexcept>

#include "cofferly/bytes.hpp"

namespace cofferly::detail {

inline Bytes random_bytes(std::size_t count) {
  Bytes bytes(count);
  if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
    throw std::runtime_error("the random source failed");
  }
  return bytes;
}

}  // namespace cofferly::detail
