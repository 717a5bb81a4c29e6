/*
 * Parses, validates and uses key info records. Each record keeps salt, iterations, dklen and prf
 * as raw JSON values, so value checks wait until a key is derived. from_json rejects unknown and
 * missing members with FormatError. checked_derivation and salt_of reject unusable values with
 * KeyMaterialError before PBKDF2 runs. derive_cipher_key skips PBKDF2 for a length that is not an
 * AES key size and returns a CipherKey holding only that size, so the refusal comes when bytes()
 * is asked for.
 */
#include "cofferly/keymanager.hpp"
#include "cofferly/errors.hpp"
#include "cipher_key.hpp"

#include <limits>
#include <stdexcept>

#include "json_text.hpp"
#include "cofferly/startup.hpp"
#include "cofferly/utilities.hpp"
#include "aes_gcm.hpp"
#include "pbkdf2.hpp"
#include "random_bytes.hpp"

namespace cofferly::keymanager {

namespace {

// The longest key PBKDF2 can give: (2^32 - 1) blocks of 32 bytes.
constexpr std::int64_t kMaxKeyLength = 0xffffffffLL * 32;

// The record is not a key info object at all.
[[noreturn]] void fail_format(const std::string& why) { throw FormatError("invalid key info: " + why); }

// A parameter that no key can be derived with.
[[noreturn]] void fail_parameter(const std::string& why) { throw KeyMaterialError("invalid key info: " + why); }

// Integers and floats are told apart so that messages say "integer", or show a float's text such
// as "number 2.5", instead of a shared "number".
std::string type_name(const Json& value) {
  if (value.is_number_integer()) return "integer";
  if (value.is_number_float()) return "number " + value.dump();
  return value.type_name();
}

std::int64_t positive_integer(const Json& value, const char* member) {
  if (!value.is_number_integer()) {
    fail_parameter(std::string("\"") + member + "\" must be an integer, got " + type_name(value));
  }
  // An unsigned value above INT64_MAX would wrap on the signed get below, so it is refused first:
  // 18446744073709551615 fails here as too large instead of becoming -1.
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    fail_parameter(std::string("\"") + member + "\" is too large: " + value.dump());
  }
  std::int64_t number = value.get<std::int64_t>();
  // Zero and negative values fail here; a negative value arrives as a signed integer.
  if (number < 1) fail_parameter(std::string("\"") + member + "\" must be at least 1, got " + std::to_string(number));
  return number;
}

struct Derivation {
  std::uint64_t iterations;
  std::size_t length;
};

// The record's count and length, checked in this order.
Derivation checked_derivation(const Json& iterations, const Json& dklen) {
  std::int64_t count = positive_integer(iterations, "iterations");
  std::int64_t length = positive_integer(dklen, "dklen");
  // Both values are known to be positive by now. The cap is 4294967295 blocks times 32 bytes,
  // which is 137438953440 bytes.
  if (length > kMaxKeyLength) fail_parameter("\"dklen\" is longer than PBKDF2 can derive: " + std::to_string(length));
  return {static_cast<std::uint64_t>(count), static_cast<std::size_t>(length)};
}

SecretBytes derive(std::string_view password, ByteView salt, const Derivation& derivation) {
  return detail::pbkdf2_hmac_sha256(password, salt, derivation.iterations, derivation.length);
}

Bytes salt_of(const KeyInfo& keyinfo) {
  // The salt's type is checked here, not when the record is parsed, so a record with a numeric
  // salt loads and fails only on derivation.
  if (!keyinfo.salt().is_string()) {
    fail_parameter(std::string("\"salt\" must be base64 text, got ") + type_name(keyinfo.salt()));
  }
  return utilities::b64d(keyinfo.salt().get_ref<const std::string&>());
}

}  // namespace

KeyInfo::KeyInfo(Json salt, Json iterations, Json dklen, Json prf)
    : salt_(std::move(salt)),
      iterations_(std::move(iterations)),
      dklen_(std::move(dklen)),
      prf_(std::move(prf)) {}

// Values go out as stored, including the defaults filled in by from_json, so a record read that
// way writes all four members back.
std::string KeyInfo::to_json() const {
  Json object = Json::object();
  object["salt"] = salt_;
  object["iterations"] = iterations_;
  object["dklen"] = dklen_;
  object["prf"] = prf_;
  return json_text::compact(object);
}

KeyInfo KeyInfo::from_json(std::string_view js) {
  ensure_started();
  Json object = json_text::parse(std::string(js));
  if (!object.is_object()) fail_format(std::string("expected a JSON object, got ") + object.type_name());
  // Unknown members fail before missing ones are checked, so {"x": 1} reports "unexpected member"
  // rather than a missing salt.
  for (const auto& [name, value] : object.items()) {
    if (name != "salt" && name != "iterations" && name != "dklen" && name != "prf") {
      fail_format("unexpected member \"" + name + "\"");
    }
  }
  for (const char* required : {"salt", "iterations"}) {
    if (!object.contains(required)) fail_format(std::string("missing member \"") + required + "\"");
  }
  // dklen and prf are optional and take the defaults; their types are not checked here.
  return KeyInfo(object["salt"], object["iterations"], object.value("dklen", Json(kDefaultKeySizeInBytes)),
                 object.value("prf", Json(kDefaultPrf)));
}

KeyInfo KeyInfo::from_keyfile_member(const Json& keyinfo) {
  ensure_started();
  // The key file nests the record as a string of JSON text; an object in this place is refused.
  if (!keyinfo.is_string()) {
    throw FormatError(std::string("invalid key file: \"keyinfo\" must be a string holding "
                                  "the key info JSON text, got ") +
                      keyinfo.type_name());
  }
  return from_json(keyinfo.get_ref<const std::string&>());
}

std::pair<KeyInfo, SecretBytes> KeyManager::generate_keyinfo(std::string_view password,
                                                             std::int64_t iterations,
                                                             std::int64_t dklen) {
  ensure_started();
  // Each call draws a fresh random salt, so the same password and parameters give a different key
  // and record every time.
  Bytes salt = detail::random_bytes(kSaltSizeInBytes);
  // The parameters are checked after the salt is drawn and before deriving. The record stores the
  // caller's integers as given.
  SecretBytes key = derive(password, salt, checked_derivation(iterations, dklen));
  return {KeyInfo(utilities::b64e(salt), iterations, dklen), std::move(key)};
}

SecretBytes KeyManager::derive_key(std::string_view password, const KeyInfo& keyinfo) {
  ensure_started();
  Bytes salt = salt_of(keyinfo);
  return derive(password, salt, checked_derivation(keyinfo.iterations(), keyinfo.dklen()));
}

CipherKey::CipherKey(SecretBytes key) : key_(std::move(key)), size_(key_->size()) {}

// This key holds no bytes; bytes() later refuses with the recorded size.
CipherKey CipherKey::underived(std::uint64_t size) {
  CipherKey key;
  key.size_ = size;
  return key;
}

ByteView CipherKey::bytes() const {
  // An underived key raises the key-size refusal at its first use, where the cipher would have
  // been built.
  if (!key_) detail::refuse_key_size(size_);
  return *key_;
}

CipherKey derive_cipher_key(std::string_view password, const KeyInfo& keyinfo) {
  ensure_started();
  Bytes salt = salt_of(keyinfo);
  const Derivation derivation = checked_derivation(keyinfo.iterations(), keyinfo.dklen());
  // For a dklen of 20 no PBKDF2 work is done; the key carries only the size 20 and fails when
  // bytes() is called.
  if (!detail::is_aes_key_size(derivation.length)) return CipherKey::underived(derivation.length);
  return CipherKey(derive(password, salt, derivation));
}

}  // namespace cofferly::keymanager
