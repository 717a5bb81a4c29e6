#pragma once
// The header values of a multipart/form-data body: the Content-Type that
// names the boundary, and each part's header section.

#include <string_view>

#include "multipart_reader.hpp"

namespace cofferly_serving::main {

// A part's header lines, each ending in CRLF, without the blank line that
// ends the section. Throws MalformedBody when they do not name a form field.
PartHeaders parse_part_headers(std::string_view lines);

}  // namespace cofferly_serving::main
