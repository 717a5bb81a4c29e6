#pragma once
// The master key as the cipher steps take it, inside the library.

#include <cstdint>
#include <optional>
#include <string_view>

#include "cofferly/bytes.hpp"
#include "cofferly/keymanager.hpp"
#include "cofferly/secret_bytes.hpp"

namespace cofferly::keymanager {

// A master key on its way to the cipher: its bytes, or, for a length AES
// cannot take, only that length. Such a key could never be used, so it is
// not derived, however long that would take; the cipher step refuses it as
// it refuses any key of that length. The bytes are wiped when it goes.
class CipherKey {
 public:
  explicit CipherKey(SecretBytes key);
  static CipherKey underived(std::uint64_t size);
  CipherKey(CipherKey&&) = default;
  CipherKey& operator=(CipherKey&&) = default;

  // The key for the cipher; throws the cipher's refusal of its length
  // ("invalid master key: it must be 16, 24 or 32 bytes, got N bytes")
  // when it was not derived.
  ByteView bytes() const;

 private:
  CipherKey() = default;
  std::optional<SecretBytes> key_;  // none: not derived
  std::uint64_t size_ = 0;
};

// The key of derive_key, for the cipher: the record is checked the same way,
// and the key derived only when AES can take its length ("dklen").
CipherKey derive_cipher_key(std::string_view password, const KeyInfo& keyinfo);

}  // namespace cofferly::keymanager
