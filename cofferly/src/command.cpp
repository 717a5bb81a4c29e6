#include "cofferly/command.hpp"

#include <filesystem>
#include <iostream>
#include <system_error>

#include "cofferly/encryption.hpp"
#include "cofferly/file_io.hpp"
#include "cofferly/hex.hpp"
#include "cofferly/key_material.hpp"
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

std::string_view as_chars(ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Whether `text` names an existing file-system entry (links followed, a
// directory counts). A path whose status cannot be read counts as absent.
bool names_existing_entry(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return false;
  std::error_code error;
  return std::filesystem::exists(std::filesystem::path(text), error);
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
  if (auto key = key_material::master_key_from_hex(args.master_key_content, args.master_key_file)) {
    return CipherKey(std::move(*key));
  }
  return keymanager::derive_cipher_key(args.password, keyinfo_from_keyfile(args.keyfile_path));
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
  file_io::replace_file(std::filesystem::path(output), content);

  const std::string master_key_path = keyfile::master_key_path_beside(output);
  file_io::replace_file(master_key_path, hex::encode(master_key), file_io::kOwnerOnly);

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
                                                      : hex::decode(master_key));
  encrypt_to_package_file(input_path, output_path, key);
}

void decrypt_file(const DecryptFileArgs& args) {
  ensure_started();
  const CipherKey master_key = choose_master_key(args);

  // Packages laid out as the writer lays them out go through fixed buffers;
  // any other the in-memory path reads, with its exact failures.
  const package_stream::Decryption streamed =
      package_stream::decrypt_file(args.input_path, args.output_path, master_key);
  switch (streamed.status) {
    case package_stream::Decryption::Status::decrypted:
      report_decrypted(args.output_path, streamed.plaintext_size);
      return;
    case package_stream::Decryption::Status::authentication_failed:
      report_decryption_failure(streamed.failure);
    case package_stream::Decryption::Status::not_streamable:
      break;
  }

  const Json package = FileEncryptor::load_package_from_file(args.input_path);
  Bytes plaintext;
  try {
    plaintext = encryption::decrypt_package(package, master_key);
  } catch (const std::exception& failure) {
    report_decryption_failure(failure.what());
  }
  // Written only now, and as a whole: a failure above leaves an earlier
  // file at the output path as it was, also when it is the package itself.
  file_io::replace_file(args.output_path, as_chars(plaintext));
  report_decrypted(args.output_path, plaintext.size());
}

}  // namespace cofferly::command
