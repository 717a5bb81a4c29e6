#pragma once
// The command line of cofferly: the sub-commands "generate-keyfile",
// "encrypt" and "decrypt", each handing its options to one command.

#include <cstdint>
#include <optional>
#include <string>

#include "cofferly/export.hpp"
#include "cofferly/keymanager.hpp"
#include "cofferly/secret_bytes.hpp"
#include "cofferly/startup.hpp"

namespace cofferly::cli {

// The parsed arguments of one run: the chosen sub-command, its handler, and
// one member per option. An option that was not given stays absent; one
// given with an empty value holds the empty text. Passwords and master keys
// are held as SecretBytes.
struct Args {
  [[no_unique_address]] LibraryStarted started = {};
  std::string command = {};
  void (*func)(const Args& args) = nullptr;

  std::optional<std::string> input = std::nullopt;
  std::optional<std::string> output = std::nullopt;
  std::optional<std::string> keyfile = std::nullopt;
  std::optional<SecretBytes> password = std::nullopt;
  std::optional<SecretBytes> master_key = std::nullopt;
  std::optional<SecretBytes> master_key_content = std::nullopt;
  std::optional<std::string> master_key_file = std::nullopt;
  std::int64_t iterations = keymanager::kDefaultIterations;
};

// Parses the process's arguments, runs the chosen sub-command and returns the
// process's exit status: 0 on success and for help, 1 for a failed command
// (its report on standard error, unless it printed its own line) and for no
// arguments at all, 2 for a usage error.
COFFERLY_API int main(int argc, const char* const* argv);

// CLI wrapper for generate_keyfile
COFFERLY_API void generate_keyfile_cli(const Args& args);

// CLI wrapper for encrypt_file
COFFERLY_API void encrypt_file_cli(const Args& args);

// CLI wrapper for decrypt_file
COFFERLY_API void decrypt_file_cli(const Args& args);

}  // namespace cofferly::cli
