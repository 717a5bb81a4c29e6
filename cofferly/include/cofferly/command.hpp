#pragma once
// Cofferly Commands - 提供可调用的命令函数
//
// One operation per job a user names. Each reads and writes files by path
// and reports its result in lines on standard output, only once all of its
// work succeeded. Every file is replaced whole: a failed or interrupted run
// leaves an earlier file as it was.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "cofferly/export.hpp"
#include "cofferly/keymanager.hpp"
#include "cofferly/secret_bytes.hpp"
#include "cofferly/startup.hpp"

namespace cofferly::command {

// A command that has reported its failure on standard output and wants the
// process to end with `exit_status`. The program's entry turns it into the
// exit status; a host that embeds the library catches it like any failure,
// or leaves it uncaught: the process then ends with `exit_status`.
class COFFERLY_API ExitRequest : public std::runtime_error {
 public:
  ExitRequest(int exit_status, const std::string& reason)
      : std::runtime_error(reason), exit_status_(exit_status) {}

  int exit_status() const { return exit_status_; }

 private:
  [[no_unique_address]] LibraryStarted started_;
  int exit_status_;
};

// Generate keyfile from password
//
// Args:
//   password: Password to generate keyfile
//   output: Output keyfile path
//   iterations: PBKDF2 iterations (default: 200000)
//
// Writes the key file at `output` and the master key, as lower-case hex with
// owner-only permissions, to "master_key.txt" beside it.
COFFERLY_API void generate_keyfile(std::string_view password, std::string_view output,
                      std::int64_t iterations = keymanager::kDefaultIterations);

// Encrypt file with keyfile
//
// Args:
//   input_path: Input file to encrypt
//   output_path: Output encrypted file path
//   keyfile_path: Keyfile path
//   password: Password for keyfile
COFFERLY_API void encrypt_file(std::string_view input_path, std::string_view output_path,
                  std::string_view keyfile_path, std::string_view password);

// Encrypt file directly with master key
//
// Args:
//   input_path: Input file to encrypt
//   output_path: Output encrypted file path
//   master_key: Master key content in hex format
//
// When `master_key` names an existing file, the hex text is read from it.
COFFERLY_API void encrypt_file_with_master_key(std::string_view input_path, std::string_view output_path,
                                  std::string_view master_key);

// Arguments of decrypt_file, in declared order. The secrets are held as
// SecretBytes (secret_of("text") makes one).
struct DecryptFileArgs {
  std::string input_path = {};                    // the package file
  std::string output_path = {};                   // where the plaintext goes
  std::string keyfile_path = {};                  // used when no master key is given
  SecretBytes password = {};                      // the key file's password
  std::optional<SecretBytes> master_key_content = std::nullopt;  // the master key as hex text
  std::optional<std::string> master_key_file = std::nullopt;     // path of a file of hex text
  [[no_unique_address]] LibraryStarted started = {};
};

// Decrypt an encrypted package file
//
// Args:
//   input_path: Encrypted package file
//   output_path: Output decrypted file path
//   keyfile_path: Keyfile path (used when no master key is given)
//   password: Password for keyfile
//   master_key_content: Master key content in hex format (optional)
//   master_key_file: Master key file path, hex format (optional)
//
// The master key is `master_key_content` when given and not empty, else the
// content of `master_key_file` when given and not empty, else derived from
// the key file and password. A package that does not decrypt under it is
// reported as "Error decrypting file: <reason>" on standard output and then
// thrown as ExitRequest with status 1; the output file is written only after
// the decryption succeeded.
COFFERLY_API void decrypt_file(const DecryptFileArgs& args);

}  // namespace cofferly::command
