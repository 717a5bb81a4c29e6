// POST /encrypt-file: the upload encrypted in memory into a package.

#include <optional>
#include <string>
#include <utility>

#include "cleanse.hpp"
#include "cofferly/encryption.hpp"
#include "hex.hpp"
#include "key_material.hpp"
#include "cofferly/keymanager.hpp"
#include "cofferly_serving/main.hpp"
#include "memory_istream.hpp"
#include "text_field.hpp"

namespace cofferly_serving::main {
namespace {

using cofferly::encryption::FileEncryptor;
using cofferly::keymanager::KeyInfo;
using cofferly::keymanager::KeyManager;

cofferly::SecretBytes derive_from_keyfile(const std::optional<std::string>& password,
                          std::optional<std::string> keyfile_content) {
  if (!is_given(keyfile_content)) {
    throw std::invalid_argument(
        "no key material: send master_key_content, or password and keyfile_content "
        "(the service has no default master key)");
  }
  const KeyInfo keyinfo = cofferly::key_material::keyinfo_from_keyfile_text(std::move(*keyfile_content));
  if (!is_given(password)) {
    throw std::invalid_argument("no password: keyfile_content needs the password it was made with");
  }
  return KeyManager::derive_key(*password, keyinfo);
}

}  // namespace

StreamedReply encrypt_file(FileForm form, const std::optional<std::string>& default_master_key) {
  std::optional<std::string> master_key_content = std::move(form.master_key_content);
  if (!is_given(master_key_content) && !(is_given(form.password) && is_given(form.keyfile_content))) {
    master_key_content = default_master_key;
  }

  cofferly::SecretBytes master_key = is_given(master_key_content)
                         ? cofferly::hex::decode(*master_key_content)
                         : derive_from_keyfile(form.password, std::move(form.keyfile_content));

  Json encrypted_package;
  try {
    MemoryIStream file_content_io(form.file);
    encrypted_package = FileEncryptor::encrypt_file_to_package(file_content_io, std::nullopt, master_key);
  } catch (...) {
    cleanse(master_key);
    throw;
  }
  cleanse(master_key);
  std::string().swap(form.file);  // the upload is no longer needed

  return StreamedReply{.media_type = "application/json",
                       .headers = {{"Content-Disposition", "attachment; filename=model.enc"},
                                   {"Cache-Control", "no-cache"}},
                       .body = ReplyBody::indented_json(std::move(encrypted_package))};
}

}  // namespace cofferly_serving::main
