#pragma once
// The package as the writers build it: its members and their order.

#include <string>
#include <utility>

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

}  // namespace cofferly::detail
