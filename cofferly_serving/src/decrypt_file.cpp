// POST /decrypt-file: an uploaded package decrypted back to its bytes.

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "cofferly/encryption.hpp"
#include "json_text.hpp"
#include "cofferly_serving/main.hpp"
#include "temporary_file.hpp"
#include "text_field.hpp"

namespace cofferly_serving::main {
namespace {

using cofferly::encryption::FileEncryptor;

// The upload written anew as one line of JSON, its long strings straight
// from the parsed value.
void write_package(std::string encrypted_content, TemporaryFile& package_file) {
  const Json package = cofferly::json_text::parse(std::move(encrypted_content));
  cofferly::json_text::write_compact(package, [&](std::string_view piece) { package_file.write(piece); });
  package_file.close();
}

}  // namespace

StreamedReply decrypt_file(FileForm form, const std::optional<std::string>& default_master_key) {
  // The core library reads packages by path; the file holds only ciphertext.
  TemporaryFile package_file(".enc");
  Bytes plain_bytes;
  try {
    write_package(std::move(form.file), package_file);

    if (!is_given(form.master_key_content) && !is_given(form.keyfile_content)) {
      form.master_key_content = default_master_key;
    }
    plain_bytes = std::get<Bytes>(FileEncryptor::decrypt_file_with_keyfile({
        .encrypted_path = package_file.path().string(),
        .keyfile_content = std::move(form.keyfile_content),
        .password = std::move(form.password),
        .master_key_content = std::move(form.master_key_content),
        .master_key_file = std::nullopt,
    }));
  } catch (...) {
    package_file.remove();  // a failed removal is reported instead
    throw;
  }
  package_file.remove();

  return StreamedReply{.media_type = "application/octet-stream",
                       .headers = {{"Content-Disposition", "attachment; filename=model_decrypted.pt"},
                                   {"Cache-Control", "no-cache"}},
                       .body = ReplyBody(std::move(plain_bytes))};
}

}  // namespace cofferly_serving::main
