#pragma once
// Master keys derived from passwords (PBKDF2-HMAC-SHA256) and the record of
// their derivation parameters.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cofferly/export.hpp"
#include "cofferly/bytes.hpp"
#include "cofferly/json.hpp"
#include "cofferly/secret_bytes.hpp"
#include "cofferly/startup.hpp"

namespace cofferly::keymanager {

inline constexpr int kDefaultIterations = 200000;
inline constexpr int kDefaultKeySizeInBytes = 32;
inline constexpr int kSaltSizeInBytes = 16;
inline constexpr const char* kDefaultPrf = "PBKDF2-HMAC-SHA256";

// The parameters a master key was derived with. Fields hold JSON values as
// they were given or read: their types are checked when a key is derived,
// not on construction. Immutable.
class COFFERLY_API KeyInfo {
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
  [[no_unique_address]] LibraryStarted started_;
  Json salt_;
  Json iterations_;
  Json dklen_;
  Json prf_;
};

class COFFERLY_API KeyManager {
 public:
  KeyManager() = delete;

  // A fresh 16-byte salt, the key derived with it, and their record.
  static std::pair<KeyInfo, SecretBytes> generate_keyinfo(std::string_view password,
                                                          std::int64_t iterations = kDefaultIterations,
                                                          std::int64_t dklen = kDefaultKeySizeInBytes);

  // The same key again from the password and the record. A wrong password
  // gives a different key; it shows only when that key fails a tag check.
  static SecretBytes derive_key(std::string_view password, const KeyInfo& keyinfo);
};

}  // namespace cofferly::keymanager
