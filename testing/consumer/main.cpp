// Derives a key from a password, seals bytes into a package and opens it
// again, all in memory, through the installed public headers alone.
#include <cofferly/cofferly.hpp>

#include <iostream>
#include <sstream>
#include <string>

int main() {
  const auto [keyinfo, key] = cofferly::KeyManager::generate_keyinfo("consumer password", 1000);
  const auto again = cofferly::KeyManager::derive_key("consumer password",
                                                      cofferly::KeyInfo::from_json(keyinfo.to_json()));
  if (again != key) {
    std::cerr << "the derived key differs\n";
    return 1;
  }

  const std::string message = "a message for the installed library";
  std::istringstream input(message);
  const cofferly::Json package = cofferly::FileEncryptor::encrypt_file_to_package(input, std::nullopt, key);
  const cofferly::Bytes plain = cofferly::FileEncryptor::decrypt_package_to_memory(package, key);
  if (std::string(plain.begin(), plain.end()) != message) {
    std::cerr << "the round trip changed the message\n";
    return 1;
  }

  // The failure's kind crosses from the library into the program.
  try {
    cofferly::FileEncryptor::decrypt_package_to_memory(package, cofferly::Bytes(key.size()));
    std::cerr << "a wrong key opened the package\n";
    return 1;
  } catch (const cofferly::AuthenticationError& failure) {
    std::cout << "wrong key refused: " << failure.what() << "\n";
  }
  std::cout << "round trip through " << cofferly::utilities::b64e(cofferly::Bytes{1, 2, 3}) << " ok\n";
  return 0;
}
