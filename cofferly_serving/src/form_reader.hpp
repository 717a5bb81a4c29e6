#pragma once
// Reads the multipart/form-data body of the upload routes.

#include <httplib.h>

#include "cofferly_serving/main.hpp"
#include "multipart_reader.hpp"

namespace cofferly_serving::main {

// Reads the form part by part as it arrives: the "file" part's bytes go into
// the form once, without a copy of the whole body. Parts of other names are
// read and dropped. Throws RequestValidationError when there is no "file"
// part (also for a body that is not multipart/form-data), MalformedBody when
// the body breaks off or is not valid multipart.
FileForm read_file_form(const httplib::Request& request, const httplib::ContentReader& content_reader);

}  // namespace cofferly_serving::main
