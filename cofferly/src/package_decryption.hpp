#pragma once
// A package object's plaintext under a key that may not have been derived:
// the members are read first, then the cipher takes the key.

#include "cofferly/bytes.hpp"
#include "cofferly/json.hpp"
#include "cofferly/keymanager.hpp"

namespace cofferly::encryption {

Bytes decrypt_package(const Json& package, const keymanager::CipherKey& master_key);

}  // namespace cofferly::encryption
