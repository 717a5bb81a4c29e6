#include "cofferly/errors.hpp"

namespace cofferly {

// The destructors are the classes' key functions: their type information
// lives in the library, one copy for every caller.
FormatError::~FormatError() = default;
AuthenticationError::~AuthenticationError() = default;
KeyMaterialError::~KeyMaterialError() = default;

FileError::FileError(std::string_view action, const std::filesystem::path& path, int error_number)
    : std::system_error(error_number, std::generic_category(),
                        "cannot " + std::string(action) + " \"" + path.string() + "\""),
      path_(path) {}

FileError::~FileError() = default;

}  // namespace cofferly
