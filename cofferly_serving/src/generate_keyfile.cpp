// POST /generate-keyfile: a new key file and master key from a password.

#include "hex.hpp"
#include "json_text.hpp"
#include "key_material.hpp"
#include "cofferly/keymanager.hpp"
#include "cofferly/utilities.hpp"
#include "cofferly_serving/main.hpp"

namespace cofferly_serving::main {

using cofferly::keymanager::KeyManager;

GenerateKeyfileResponse generate_keyfile(const GenerateKeyfileRequest& request) {
  auto [keyinfo, master_key] = KeyManager::generate_keyinfo(request.password, request.iterations);

  // The same two members as a key file on disk, written on one line.
  const Json keyfile_data = cofferly::key_material::keyfile_object(keyinfo, cofferly::utilities::utc_now_iso());

  GenerateKeyfileResponse response{.keyfile_content = cofferly::json_text::compact(keyfile_data),
                                   .master_key = cofferly::hex::encode(master_key)};
  return response;
}

}  // namespace cofferly_serving::main
