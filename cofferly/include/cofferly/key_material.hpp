#pragma once
// Rules shared by everything that turns user input into a master key.

#include <optional>
#include <string>

#include "cofferly/keymanager.hpp"

namespace cofferly::key_material {

// Optional text counts as given when it is present and not empty: absent and
// empty text are alike wherever key material is chosen.
inline bool is_given(const std::optional<std::string>& text) { return text && !text->empty(); }

// The record in the "keyinfo" member of key-file JSON text, in either of its
// written forms (indented by the command line, one line from the service).
// Other members are not read.
keymanager::KeyInfo keyinfo_from_keyfile_text(std::string keyfile_text);

}  // namespace cofferly::key_material
