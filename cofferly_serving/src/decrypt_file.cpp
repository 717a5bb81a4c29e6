// POST /decrypt-file: an uploaded package decrypted back to its bytes.
//
// The upload is never held whole: as it arrives it is written, in compact
// form, into the temporary package file that the core library reads. Only
// an upload whose compact form cannot be written on the fly (escapes, other
// numbers, repeated members, or no JSON at all) is read back and parsed
// whole, which also gives the JSON reader's own message for a text that is
// no JSON (its line and column then count in the text as written, whose
// white space may differ from the upload's before the point where the copy
// gave up).

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "cofferly/encryption.hpp"
#include "json_text.hpp"
#include "cofferly_serving/handlers.hpp"
#include "compact_json_copy.hpp"
#include "reply_bodies.hpp"
#include "temporary_file.hpp"
#include "text_field.hpp"

namespace cofferly_serving::main {
namespace {

using cofferly::encryption::FileEncryptor;

class DecryptUpload : public FileUpload {
 public:
  explicit DecryptUpload(const std::optional<std::string>& default_master_key)
      : default_master_key_(default_master_key) {}

  void file_begins(const FormFields&) override {
    copy_.reset();
    package_file_.reset();
    // The core library reads packages by path; the file holds only ciphertext.
    package_file_.emplace(".enc");
    copy_.emplace([this](std::string_view text) { package_file_->write(text); });
  }

  void file_data(std::string_view bytes) override { copy_->feed(bytes); }

  StreamedReply finish(FormFields fields) override {
    cofferly::Bytes plain_bytes;
    try {
      if (!copy_->finish()) rewrite_package_file();

      if (!is_given(fields.master_key_content) && !is_given(fields.keyfile_content)) {
        fields.master_key_content = default_master_key_;
      }
      plain_bytes = std::get<cofferly::Bytes>(FileEncryptor::decrypt_file_with_keyfile({
          .encrypted_path = package_file_->path().string(),
          .keyfile_content = std::move(fields.keyfile_content),
          .password = std::move(fields.password),
          .master_key_content = std::move(fields.master_key_content),
          .master_key_file = std::nullopt,
      }));
    } catch (...) {
      package_file_->remove();  // a failed removal is reported instead
      throw;
    }
    package_file_->remove();

    return StreamedReply{.media_type = "application/octet-stream",
                         .headers = {{"Content-Disposition", "attachment; filename=model_decrypted.pt"},
                                     {"Cache-Control", "no-cache"}},
                         .body = bytes_body(std::move(plain_bytes))};
  }

 private:
  // The text parsed whole and written anew as one line of JSON, its long
  // strings straight from the parsed value.
  void rewrite_package_file() {
    const Json package = cofferly::json_text::parse(package_file_->read_all());
    package_file_->clear();
    cofferly::json_text::write_compact(package, [&](std::string_view piece) { package_file_->write(piece); });
  }

  const std::optional<std::string>& default_master_key_;
  std::optional<TemporaryFile> package_file_;
  std::optional<CompactJsonCopy> copy_;
};

}  // namespace

std::unique_ptr<FileUpload> decrypt_file(const std::optional<std::string>& default_master_key) {
  return std::make_unique<DecryptUpload>(default_master_key);
}

}  // namespace cofferly_serving::main
