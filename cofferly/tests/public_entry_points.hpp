#pragma once
// The entry points a public header declares, read from its text: the
// functions at namespace scope, the static member functions, and the types
// that can be built. Member functions of a type are left out: they need an
// object of it, which was built first.
//
// The reading knows only the shapes of declaration the library's headers
// use; it is a test helper, not a C++ parser.

#include <string>
#include <string_view>
#include <vector>

namespace starttest {

// Qualified names ("cofferly::keymanager::KeyManager::derive_key"), once per
// declaration, in the order of the text.
std::vector<std::string> public_entry_points(std::string_view header_text);

}  // namespace starttest
