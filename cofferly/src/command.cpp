#include "cofferly/command.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "cofferly/errors.hpp"
#include "cofferly/encryption.hpp"
#include "file_io.hpp"
#include "hex.hpp"
#include "key_material.hpp"
#include "cofferly/startup.hpp"
#include "cofferly/utilities.hpp"
#include "keyfile.hpp"
#include "package_decryption.hpp"
#include "package_stream.hpp"

namespace cofferly::command {

using encryption::FileEncryptor;
using keymanager::CipherKey;
using keymanager::KeyInfo;
using keymanager::KeyManager;

namespace {

// Whether `text` names an existing file-system entry (links followed, a
// directory counts). A path whose status cannot be read counts as absent.
// The text may be the master key itself, so its one copy is a secret.
bool names_existing_entry(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return false;
  SecretBytes path = secret_of(text);
  path.push_back('\0');
  struct stat status {};
  return ::stat(reinterpret_cast<const char*>(path.data()), &status) == 0;
}

// Hex text given directly; when it is not hex, the failure says that it was
// not taken for a file either (it is not quoted: it may be a mistyped key).
SecretBytes decode_master_key_text(std::string_view text) {
  try {
    return hex::decode(text);
  } catch (const FormatError& failure) {
    throw FormatError(std::string(failure.what()) + " (and no file of that name exists)");
  }
}

// An empty output path names no file. (FileEncryptor's writer takes it to
// mean "write no file", which a command must not report as saved.)
void require_output_path(std::string_view output_path) {
  if (output_path.empty()) {
    throw std::invalid_argument("cannot write the package: the output path is empty");
  }
}

void encrypt_to_package_file(std::string_view input_path, std::string_view output_path,
                             const keymanager::CipherKey& master_key) {
  // The same package file as FileEncryptor::encrypt_file_to_package writes,
  // made through fixed buffers instead of holding the file whole.
  package_stream::encrypt_file(input_path, output_path, master_key);
  std::cout << "File encrypted and saved to " << output_path << std::endl;
}

KeyInfo keyinfo_from_keyfile(std::string_view keyfile_path) {
  return key_material::keyinfo_from_keyfile_text(file_io::read_text(std::filesystem::path(keyfile_path)));
}

CipherKey choose_master_key(const DecryptFileArgs& args) {
  if (auto key = key_material::master_key_from_hex(key_material::given_text(args.master_key_content),
                                                   key_material::given_text(args.master_key_file))) {
    return CipherKey(std::move(*key));
  }
  return keymanager::derive_cipher_key(text_of(args.password), keyinfo_from_keyfile(args.keyfile_path));
}

// A package that does not decrypt ends the run with status 1, after its
// line on standard output.
[[noreturn]] void report_decryption_failure(const std::string& reason) {
  std::cout << "Error decrypting file: " << reason << std::endl;
  throw ExitRequest(1, reason);
}

void report_decrypted(std::string_view output_path, std::uint64_t plaintext_size) {
  std::cout << "File decrypted and saved to " << output_path << '\n'
            << "Decrypted size: " << plaintext_size << " bytes" << std::endl;
}

}  // namespace

void generate_keyfile(std::string_view password, std::string_view output, std::int64_t iterations) {
  ensure_started();
  if (keyfile::is_master_key_file_name(output)) {
    throw std::invalid_argument("cannot write the key file to \"" + std::string(output) +
                                "\": the master key is saved under that name beside the key file");
  }
  const auto [keyinfo, master_key] = KeyManager::generate_keyinfo(password, iterations);
  const std::string content = keyfile::render(keyinfo, utilities::utc_now_iso());
  // Both on the disk before they are reported saved: without them every
  // package made under this key is lost.
  file_io::replace_file(std::filesystem::path(output), content, std::nullopt,
                        file_io::Durability::forced_to_disk);

  const std::string master_key_path = keyfile::master_key_path_beside(output);
  file_io::replace_file(master_key_path, text_of(hex::encode_secret(master_key)), file_io::kOwnerOnly,
                        file_io::Durability::forced_to_disk);

  std::cout << "Keyfile saved to " << output << '\n'
            << "Master key saved to " << master_key_path << '\n'
            << "IMPORTANT: Keep this file secure and do not share it" << std::endl;
}

void encrypt_file(std::string_view input_path, std::string_view output_path,
                  std::string_view keyfile_path, std::string_view password) {
  ensure_started();
  require_output_path(output_path);
  const KeyInfo keyinfo = keyinfo_from_keyfile(keyfile_path);
  const CipherKey master_key = keymanager::derive_cipher_key(password, keyinfo);
  encrypt_to_package_file(input_path, output_path, master_key);
}

void encrypt_file_with_master_key(std::string_view input_path, std::string_view output_path,
                                  std::string_view master_key) {
  ensure_started();
  require_output_path(output_path);
  const CipherKey key(names_existing_entry(master_key) ? hex::read_key_file(std::filesystem::path(master_key))
                                                      : decode_master_key_text(master_key));
  encrypt_to_package_file(input_path, output_path, key);
}

void decrypt_file(const DecryptFileArgs& args) {
  ensure_started();
  const CipherKey master_key = choose_master_key(args);
  // The package file goes through fixed buffers, with the failures and
  // their order of loading it and decrypting it in memory.
  const package_stream::Decryption decryption =
      package_stream::decrypt_file(args.input_path, args.output_path, master_key);
  if (decryption.failure) report_decryption_failure(*decryption.failure);
  report_decrypted(args.output_path, decryption.plaintext_size);
}

}  // namespace cofferly::command
