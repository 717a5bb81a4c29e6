// A host program that embeds the library and catches nothing, for the test
// of what an uncaught failure does to the process. Its one argument:
//   exit-request  decrypts a package under the wrong master key with
//                 decrypt_file, whose exit request it does not catch
//   other         throws a failure of its own after the library started
// Both first write a line to standard output without flushing it.

#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "cofferly/command.hpp"
#include "cofferly/encryption.hpp"

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  const std::uint8_t key[32] = {1};
  std::istringstream plaintext("plaintext");
  cofferly::encryption::FileEncryptor::encrypt_file_to_package(plaintext, "package.enc", key);
  std::cout << "host output before the failure\n";

  if (mode == "exit-request") {
    cofferly::command::decrypt_file({.input_path = "package.enc",
                                     .output_path = "plain.txt",
                                     .master_key_content = cofferly::secret_of(std::string(64, '0'))});
  } else {
    throw std::runtime_error("a failure of the host's own");
  }
  return 0;
}
