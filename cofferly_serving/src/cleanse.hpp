#pragma once
// Wipes key material once a handler no longer needs it.

#include <openssl/crypto.h>

#include "cofferly/secret_bytes.hpp"

namespace cofferly_serving::main {

inline void cleanse(cofferly::SecretBytes& key) { OPENSSL_cleanse(key.data(), key.size()); }

}  // namespace cofferly_serving::main
