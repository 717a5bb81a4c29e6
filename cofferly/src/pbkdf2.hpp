#pragma once
// PBKDF2 (RFC 8018) with HMAC-SHA-256.

#include <cstdint>
#include <string_view>

#include "cofferly/bytes.hpp"
#include "cofferly/secret_bytes.hpp"

namespace cofferly::detail {

// The HMAC inner and outer states are computed from the password once; each
// iteration then costs exactly two SHA-256 compressions, run by OpenSSL's
// block code (SHA instructions where the CPU has them). About four times
// faster than PKCS5_PBKDF2_HMAC, which rebuilds its HMAC every iteration.
// Requires iterations >= 1 and key_length >= 1.
SecretBytes pbkdf2_hmac_sha256(std::string_view password, ByteView salt, std::uint64_t iterations,
                         std::size_t key_length);

}  // namespace cofferly::detail
