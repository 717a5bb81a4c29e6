#pragma once
// The package as the writers build it: its members and their order; and the
// failures of reading one, worded once for the in-memory path and the stream.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "cofferly/errors.hpp"
#include "cofferly/json.hpp"

namespace cofferly::detail {

// {"version": 1, "cipher": "AES-GCM", "nonce": ..., "tag": ..., "ciphertext": ...}
// with the three byte strings already in base64.
inline Json package_object(std::string nonce, std::string tag, std::string ciphertext) {
  Json package = Json::object();
  package["version"] = 1;
  package["cipher"] = "AES-GCM";
  package["nonce"] = std::move(nonce);
  package["tag"] = std::move(tag);
  package["ciphertext"] = std::move(ciphertext);
  return package;
}

// A package file that is not one JSON value.
inline FormatError unreadable_package(const std::filesystem::path& path,
                                                const std::invalid_argument& json_error) {
  return FormatError("cannot read package \"" + path.string() + "\": " + json_error.what());
}

// The base64 members, in the order decryption looks them up.
inline constexpr const char* kBase64Members[] = {"nonce", "tag", "ciphertext"};

// A package value that is not an object, seen at the look-up of `name`.
[[noreturn]] inline void fail_not_an_object(const char* name, std::string_view type_name) {
  throw FormatError(std::string("invalid package: expected a JSON object with member \"") + name + "\", got " +
                    std::string(type_name));
}

[[noreturn]] inline void fail_missing_member(const char* name) {
  throw FormatError(std::string("invalid package: missing member \"") + name + "\"");
}

[[noreturn]] inline void fail_not_text(const char* name, std::string_view type_name) {
  throw FormatError(std::string("invalid package: \"") + name + "\" must be base64 text, got " +
                    std::string(type_name));
}

[[noreturn]] inline void fail_bad_base64(const char* name, std::string_view base64_failure) {
  throw FormatError(std::string("invalid package: \"") + name + "\": " + std::string(base64_failure));
}

}  // namespace cofferly::detail
