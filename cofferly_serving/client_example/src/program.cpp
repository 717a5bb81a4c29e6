// The program cofferly-client-example: the menu, and one line on standard
// error with status 1 for any failure the client does not report itself.

#include <exception>
#include <iostream>

#include "file_io.hpp"
#include "cofferly_serving/client_example.hpp"

int main() {
  try {
    cofferly_serving::client_example::main();
    cofferly::file_io::require_standard_output();
    return 0;
  } catch (const std::exception& failure) {
    std::cout.flush();
    std::cerr << "cofferly-client-example: error: " << failure.what() << '\n';
    return 1;
  }
}
