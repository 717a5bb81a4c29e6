// POST /encrypt-file: the upload encrypted into a package as it arrives.
//
// The key can be known only from the text fields: when those sent before
// the file part settle it, the file is encrypted piece by piece as it
// arrives; otherwise it is spooled to an unnamed file and encrypted once the
// form is complete. The ciphertext is held in mapped memory (the size of the
// upload) until the tag is known, since the reply's text gives the tag
// before the ciphertext.

#include <optional>
#include <string>
#include <utility>

#include "hex.hpp"
#include "key_material.hpp"
#include "cofferly/keymanager.hpp"
#include "package_sealer.hpp"
#include "cipher_key.hpp"
#include "spool_file.hpp"
#include "cofferly_serving/handlers.hpp"
#include "mapped_buffer.hpp"
#include "reply_bodies.hpp"
#include "temporary_file.hpp"
#include "text_field.hpp"

namespace cofferly_serving::main {
namespace {

using cofferly::encryption::PackageSealer;
using cofferly::keymanager::KeyInfo;

// The key material that chooses the key, after the default stood in.
struct KeyChoice {
  std::optional<std::string> master_key_content;
  std::optional<std::string> password;
  std::optional<std::string> keyfile_content;

  bool operator==(const KeyChoice&) const = default;
};

// Fields that leave nothing to the default, wherever they come in the form.
bool settle_the_key(const FormFields& fields) {
  return is_given(fields.master_key_content) || (is_given(fields.password) && is_given(fields.keyfile_content));
}

KeyChoice choose_key(const FormFields& fields, const std::optional<std::string>& default_master_key) {
  KeyChoice choice{fields.master_key_content, fields.password, fields.keyfile_content};
  if (!settle_the_key(fields)) choice.master_key_content = default_master_key;
  return choice;
}

// The key for the cipher from the key file and the password; a key length
// AES cannot take is not derived, and the cipher refuses it below.
cofferly::keymanager::CipherKey derive_from_keyfile(const std::optional<std::string>& password,
                                                    const std::optional<std::string>& keyfile_content) {
  if (!is_given(keyfile_content)) {
    throw std::invalid_argument(
        "no key material: send master_key_content, or password and keyfile_content "
        "(the service has no default master key)");
  }
  const KeyInfo keyinfo = cofferly::key_material::keyinfo_from_keyfile_text(*keyfile_content);
  if (!is_given(password)) {
    throw std::invalid_argument("no password: keyfile_content needs the password it was made with");
  }
  return cofferly::keymanager::derive_cipher_key(*password, keyinfo);
}

// The sealer under the chosen key: the key's own failures first, then the
// cipher's refusal of its length.
std::unique_ptr<PackageSealer> sealer_for(const KeyChoice& choice) {
  const cofferly::keymanager::CipherKey master_key =
      is_given(choice.master_key_content)
          ? cofferly::keymanager::CipherKey(cofferly::hex::decode(*choice.master_key_content))
          : derive_from_keyfile(choice.password, choice.keyfile_content);
  return std::make_unique<PackageSealer>(master_key.bytes());
}

class EncryptUpload : public FileUpload {
 public:
  EncryptUpload(const std::optional<std::string>& default_master_key, std::uint64_t max_file_size)
      : default_master_key_(default_master_key), max_file_size_(max_file_size) {}

  void file_begins(const FormFields& fields_so_far) override {
    sealer_.reset();
    spool_.reset();
    ciphertext_ = MappedBuffer();
    if (settle_the_key(fields_so_far)) {
      try {
        choice_ = choose_key(fields_so_far, default_master_key_);
        sealer_ = sealer_for(*choice_);
        ciphertext_ = MappedBuffer(max_file_size_);
        return;
      } catch (const std::exception&) {
        // Fields after the file may still mend the key; its failure, if it
        // stays, is reported once the form is complete.
        sealer_.reset();
      }
    }
    spool_.emplace();
  }

  void file_data(std::string_view bytes) override {
    if (sealer_) {
      sealer_->seal(as_bytes(bytes), ciphertext_.extend(bytes.size()));
    } else {
      spool_->append(bytes);
    }
  }

  StreamedReply finish(FormFields fields) override {
    const KeyChoice choice = choose_key(fields, default_master_key_);
    if (!sealer_) {
      seal_spooled_file(choice);
    } else if (choice != *choice_) {
      seal_again(choice);
    }
    PackageSealer::IndentedText text = sealer_->finish_indented();
    return StreamedReply{.media_type = "application/json",
                         .headers = {{"Content-Disposition", "attachment; filename=model.enc"},
                                     {"Cache-Control", "no-cache"}},
                         .body = package_body(std::move(text.head), std::move(ciphertext_), std::move(text.tail))};
  }

 private:
  static ByteView as_bytes(std::string_view bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
  }

  void seal_spooled_file(const KeyChoice& choice) {
    sealer_ = sealer_for(choice);
    ciphertext_ = MappedBuffer(spool_->size());
    std::string piece(std::size_t{4} << 20, '\0');
    while (const std::size_t size = spool_->read_full(piece.data(), piece.size())) file_data({piece.data(), size});
    spool_.reset();
  }

  // A key field after the file part chose another key: the ciphertext is
  // turned back into the upload and sealed under the new key.
  void seal_again(const KeyChoice& choice) {
    std::unique_ptr<PackageSealer> sealer = sealer_for(choice);
    const std::span<std::uint8_t> bytes = ciphertext_.bytes();
    sealer_->unseal(bytes);
    sealer->seal(bytes, bytes.data());
    sealer_ = std::move(sealer);
  }

  const std::optional<std::string>& default_master_key_;
  const std::uint64_t max_file_size_;
  std::optional<KeyChoice> choice_;
  std::unique_ptr<PackageSealer> sealer_;
  MappedBuffer ciphertext_;
  std::optional<cofferly::detail::SpoolFile> spool_;
};

}  // namespace

std::unique_ptr<FileUpload> encrypt_file(const std::optional<std::string>& default_master_key,
                                         std::uint64_t max_file_size) {
  return std::make_unique<EncryptUpload>(default_master_key, max_file_size);
}

}  // namespace cofferly_serving::main
