#include "cofferly/key_material.hpp"

#include <stdexcept>

#include "cofferly/json_text.hpp"

namespace cofferly::key_material {

keymanager::KeyInfo keyinfo_from_keyfile_text(std::string keyfile_text) {
  Json keyfile;
  try {
    keyfile = json_text::parse(std::move(keyfile_text));
  } catch (const std::invalid_argument& error) {
    throw std::invalid_argument(std::string("invalid key file: ") + error.what());
  }
  if (!keyfile.is_object()) {
    throw std::invalid_argument(std::string("invalid key file: expected a JSON object, got ") +
                                keyfile.type_name());
  }
  auto keyinfo = keyfile.find("keyinfo");
  if (keyinfo == keyfile.end()) throw std::invalid_argument("invalid key file: missing member \"keyinfo\"");
  return keymanager::KeyInfo::from_keyfile_member(*keyinfo);
}

}  // namespace cofferly::key_material
