#pragma once
// The encrypted package: one file's bytes under AES-GCM with a 16-byte nonce
// and a 16-byte tag, held as a JSON object and stored as JSON text:
//
//   {"version": 1, "cipher": "AES-GCM", "nonce": "<b64>", "tag": "<b64>",
//    "ciphertext": "<b64>"}
//
// The JSON wrapper keeps the file easy to carry around. The key is the raw
// master key (16, 24 or 32 bytes: AES-128, -192 or -256); there is no
// associated data, so "version" and "cipher" are not authenticated.

#include <filesystem>
#include <istream>
#include <optional>
#include <sstream>
#include <string>
#include <variant>

#include "cofferly/export.hpp"
#include "cofferly/bytes.hpp"
#include "cofferly/json.hpp"
#include "cofferly/startup.hpp"

namespace cofferly::encryption {

inline constexpr int kNonceSizeInBytes = 16;
inline constexpr int kTagSizeInBytes = 16;

// Arguments of FileEncryptor::decrypt_file_with_keyfile, in declared order.
// Absent and empty texts count alike when the key material is chosen.
struct DecryptFileWithKeyfileArgs {
  std::string encrypted_path = {};                          // the package file
  std::optional<std::string> keyfile_content = std::nullopt;  // key-file JSON text
  std::optional<std::string> password = std::nullopt;
  bool return_bytes_io = false;                               // give the plaintext as a stream
  std::optional<std::string> master_key_content = std::nullopt;  // the master key as hex text
  std::optional<std::string> master_key_file = std::nullopt;     // path of a file of hex text
  [[no_unique_address]] LibraryStarted started = {};
};

// The plaintext as bytes, or as a stream standing at its start.
using Plaintext = std::variant<Bytes, std::istringstream>;

class COFFERLY_API FileEncryptor {
 public:
  FileEncryptor() = delete;

  // Encrypts the rest of `input` (read from its position to its end) or the
  // whole file at `input_path`. When `output_path` is given and not empty the
  // package is also written there as one line of compact JSON, replacing any
  // earlier file only once the new one is complete. Returns the package.
  static Json encrypt_file_to_package(std::istream& input,
                                      const std::optional<std::string>& output_path,
                                      ByteView master_key);
  static Json encrypt_file_to_package(const std::filesystem::path& input_path,
                                      const std::optional<std::string>& output_path,
                                      ByteView master_key);

  // Verifies the tag and returns the plaintext; nothing when it fails.
  static Bytes decrypt_package_to_memory(const Json& package, ByteView master_key);

  // The JSON value a package file holds, in any layout.
  static Json load_package_from_file(const std::filesystem::path& path);

  // Chooses the master key (hex text, else a file of hex text, else derived
  // from key-file text and password), then loads and decrypts the package.
  static Plaintext decrypt_file_with_keyfile(const DecryptFileWithKeyfileArgs& args);
};

}  // namespace cofferly::encryption
