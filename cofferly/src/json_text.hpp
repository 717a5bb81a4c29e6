#pragma once
// The two JSON text forms that cofferly writes, and its JSON reader.
//
// Both writers escape every character outside ASCII as \uXXXX (a surrogate
// pair above U+FFFF) and control characters as \n, \t, ... or \u00XX.
// Neither goes through nlohmann's serializer, and the reader does not go
// through its parser: a package holds one string of hundreds of megabytes,
// which these handle at memory speed.

#include <functional>
#include <string>
#include <string_view>

#include "cofferly/json.hpp"

namespace cofferly::json_text {

// One line: ", " between members and items, ": " after a name.
std::string compact(const Json& value);

// One member or item per line, two spaces per level, ": " after a name,
// no trailing newline. Empty objects and arrays stay "{}" and "[]".
std::string indented(const Json& value);

// The same texts handed to `sink` in pieces. Long strings go out straight
// from the value, so a package can be written to a file or a socket without
// a copy of its ciphertext text. A piece is valid only during the call.
using Sink = std::function<void(std::string_view)>;
void write_compact(const Json& value, const Sink& sink);
void write_indented(const Json& value, const Sink& sink);

// Reads exactly one JSON value (surrounding white space allowed) from UTF-8
// text. Throws FormatError naming the problem and its line and column.
// Takes the text by value: the largest string of the document takes over
// the text's buffer instead of being copied.
Json parse(std::string text);

}  // namespace cofferly::json_text
