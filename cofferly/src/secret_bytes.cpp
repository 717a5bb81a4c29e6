/*
 * Overwrites memory with OPENSSL_cleanse, which the compiler may not drop; null is skipped.
 */
#include "cofferly/secret_bytes.hpp"

#include <openssl/crypto.h>

namespace cofferly::detail {

void wipe(void* pointer, std::size_t size) noexcept {
  if (pointer != nullptr) OPENSSL_cleanse(pointer, size);
}

}  // namespace cofferly::detail
