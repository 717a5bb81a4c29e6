#pragma once
// Master keys derived from passwords (PBKDF2-HMAC-SHA256) and the record of
// their derivation parameters.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cofferly/bytes.hpp"
#include "cofferly/json.hpp"

namespace cofferly::keymanager {

inline constexpr int kDefaultIterations = 200000;
inline constexpr int kDefaultKeySizeInBytes = 32;
inline constexpr int kSaltSizeInBytes = 16;
inline constexpr const char* kDefaultPrf = "PBKDF2-HMAC-SHA256";

// The parameters a master key was derived with. Fields hold JSON values as
// they were given or read: their types are checked when a key is derived,
// not on construction. Immutable.
class KeyInfo {
 public:
  KeyInfo(Json salt, Json iterations, Json dklen = kDefaultKeySizeInBytes,
          Json prf = kDefaultPrf);

  const Json& salt() const { return salt_; }
  const Json& iterations() const { return iterations_; }
  const Json& dklen() const { return dklen_; }
  const Json& prf() const { return prf_; }

  // {"salt": "...", "iterations": 200000, "dklen": 32, "prf": "PBKDF2-HMAC-SHA256"}
  std::string to_json() const;

  // Reads that text back. "salt" and "iterations" are required, "dklen" and
  // "prf" optional, any other member is an error.
  static KeyInfo from_json(std::string_view js);

  // The "keyinfo" member of a key file, as the JSON reader found it: it must
  // be a string holding the text above (not a nested object).
  static KeyInfo from_keyfile_member(const Json& keyinfo);

  bool operator==(const KeyInfo&) const = default;

 private:
  Json salt_;
  Json iterations_;
  Json dklen_;
  Json prf_;
};

// A master key on its way to the cipher: its bytes, or, for a length AES
// cannot take, only that length. Such a key could never be used, so it is
// not derived, however long that would take; the cipher step refuses it as
// it refuses any key of that length. The bytes are wiped when it goes.
class CipherKey {
 public:
  explicit CipherKey(Bytes key);
  static CipherKey underived(std::uint64_t size);
  ~CipherKey();
  CipherKey(CipherKey&&) = default;
  CipherKey& operator=(CipherKey&&) = default;

  // The key for the cipher; throws the cipher's refusal of its length
  // ("invalid master key: it must be 16, 24 or 32 bytes, got N bytes")
  // when it was not derived.
  ByteView bytes() const;

 private:
  CipherKey() = default;
  std::optional<Bytes> key_;  // none: not derived
  std::uint64_t size_ = 0;
};

class KeyManager {
 public:
  KeyManager() = delete;

  // A fresh 16-byte salt, the key derived with it, and their record.
  static std::pair<KeyInfo, Bytes> generate_keyinfo(std::string_view password,
                                                    std::int64_t iterations = kDefaultIterations,
                                                    std::int64_t dklen = kDefaultKeySizeInBytes);

  // The same key again from the password and the record. A wrong password
  // gives a different key; it shows only when that key fails a tag check.
  static Bytes derive_key(std::string_view password, const KeyInfo& keyinfo);
};

// The key of derive_key, for the cipher: the record is checked the same way,
// and the key derived only when AES can take its length ("dklen").
CipherKey derive_cipher_key(std::string_view password, const KeyInfo& keyinfo);

}  // namespace cofferly::keymanager
