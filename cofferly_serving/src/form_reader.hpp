#pragma once
// Reads the multipart/form-data body of the upload routes.

#include <httplib.h>

#include <stdexcept>

#include "cofferly_serving/main.hpp"

namespace cofferly_serving::main {

// The body could not be read as a form (a broken multipart body, or the
// connection failed while it arrived).
class MalformedBody : public std::runtime_error {
 public:
  MalformedBody() : std::runtime_error("There was an error parsing the body") {}
};

// Reads the form part by part as it arrives: the "file" part's bytes go into
// the form once, without a copy of the whole body. Parts of other names are
// read and dropped. Throws RequestValidationError when there is no "file"
// part (also for a body that is not multipart/form-data), MalformedBody when
// the body breaks off or is not valid multipart.
FileForm read_file_form(const httplib::Request& request, const httplib::ContentReader& content_reader);

}  // namespace cofferly_serving::main
