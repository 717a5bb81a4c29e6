#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>

#include "file_io.hpp"

namespace cofferly::file_io {

void require_standard_output() {
  const int error = errno;  // the failed write's, when the last one failed
  if (std::cout.flush()) return;
  throw std::runtime_error(error != 0 ? std::string("cannot write to standard output: ") + std::strerror(error)
                                      : std::string("cannot write to standard output"));
}

}  // namespace cofferly::file_io
