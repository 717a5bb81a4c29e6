#pragma once
// Rules shared by everything that turns user input into a master key.

#include <optional>
#include <string>
#include <string_view>

#include "cofferly/bytes.hpp"
#include "cofferly/json.hpp"
#include "cofferly/keymanager.hpp"
#include "cofferly/secret_bytes.hpp"

namespace cofferly::key_material {

// Optional text counts as given when it is present and not empty: absent and
// empty text are alike wherever key material is chosen.
template <typename Text>
bool is_given(const std::optional<Text>& text) {
  return text && !text->empty();
}

// Optional text as a view; absent text is empty.
inline std::string_view given_text(const std::optional<std::string>& text) {
  return text ? std::string_view(*text) : std::string_view();
}
inline std::string_view given_text(const std::optional<SecretBytes>& text) {
  return text ? text_of(*text) : std::string_view();
}

// The master key from hex text given directly (used exactly as given), else
// from a file of hex text (trimmed first); nothing when neither is given
// (empty text is not given).
std::optional<SecretBytes> master_key_from_hex(std::string_view master_key_content,
                                               std::string_view master_key_file);

// A key file's two members, in order: "keyinfo" (the record's JSON text, as
// a string) and "created_at". Written indented to a file, on one line by
// the service.
Json keyfile_object(const keymanager::KeyInfo& keyinfo, std::string_view created_at);

// The record in the "keyinfo" member of key-file JSON text, in either of its
// written forms (indented by the command line, one line from the service).
// Other members are not read.
keymanager::KeyInfo keyinfo_from_keyfile_text(std::string keyfile_text);

}  // namespace cofferly::key_material
