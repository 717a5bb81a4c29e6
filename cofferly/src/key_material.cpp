/*
 * Turns user input into master key bytes and reads or builds the key-file JSON object.
 * master_key_from_hex takes direct hex text over a file path. keyfile_object and
 * keyinfo_from_keyfile_text are the two directions of the same object, whose "keyinfo" member
 * holds the record's JSON text as a string that KeyInfo::from_keyfile_member parses.
 */
#include "key_material.hpp"

#include <stdexcept>

#include "cofferly/errors.hpp"
#include "hex.hpp"
#include "json_text.hpp"

namespace cofferly::key_material {

std::optional<SecretBytes> master_key_from_hex(std::string_view master_key_content,
                                               std::string_view master_key_file) {
  // Content wins even when a file is also named; the file is read only when the content is empty.
  if (!master_key_content.empty()) return hex::decode(master_key_content);
  if (!master_key_file.empty()) return hex::read_key_file(std::filesystem::path(master_key_file));
  return std::nullopt;
}

Json keyfile_object(const keymanager::KeyInfo& keyinfo, std::string_view created_at) {
  Json keyfile = Json::object();
  keyfile["keyinfo"] = keyinfo.to_json();
  keyfile["created_at"] = std::string(created_at);
  return keyfile;
}

keymanager::KeyInfo keyinfo_from_keyfile_text(std::string keyfile_text) {
  Json keyfile;
  try {
    keyfile = json_text::parse(std::move(keyfile_text));
  } catch (const FormatError& error) {
    // A parse failure is rethrown with the key-file prefix, so the message says which document was
    // bad.
    throw FormatError(std::string("invalid key file: ") + error.what());
  }
  if (!keyfile.is_object()) {
    throw FormatError(std::string("invalid key file: expected a JSON object, got ") + keyfile.type_name());
  }
  auto keyinfo = keyfile.find("keyinfo");
  if (keyinfo == keyfile.end()) throw FormatError("invalid key file: missing member \"keyinfo\"");
  return keymanager::KeyInfo::from_keyfile_member(*keyinfo);
}

}  // namespace cofferly::key_material
