#pragma once
// Reads the multipart/form-data body of the upload routes as it arrives:
// the text fields are kept, the "file" part's bytes go on to the route's
// upload, parts of other names are dropped.

#include <exception>
#include <string>
#include <string_view>

#include "cofferly_serving/handlers.hpp"
#include "multipart_reader.hpp"

namespace cofferly_serving::main {

class UploadFormReader {
 public:
  UploadFormReader(std::string boundary, FileUpload& upload);

  // The next bytes of the body. Throws MalformedBody.
  void feed(std::string_view bytes);

  // The body has ended: throws MalformedBody for a broken body,
  // RequestValidationError when no "file" part came, then the upload's own
  // failure if its file part failed; else the handler's reply.
  StreamedReply finish();

 private:
  void part_begins(const PartHeaders& headers);
  void part_data(std::string_view bytes);

  MultipartReader reader_;
  FileUpload& upload_;
  bool file_sent_ = false;
  bool in_file_ = false;
  std::string* field_ = nullptr;  // the text field being read; null: none
  std::string password_, keyfile_content_, master_key_content_;
  // A failure of the upload while its file arrived waits until the form is
  // known to be whole and valid, so the refusals of the form come first.
  std::exception_ptr upload_failure_;
};

// The 422 refusal of a form without a "file" part.
RequestValidationError missing_file_part();

}  // namespace cofferly_serving::main
