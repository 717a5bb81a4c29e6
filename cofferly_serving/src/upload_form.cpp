// The upload forms, read as they stream in.

#include "upload_form.hpp"

#include <utility>

#include "text_field.hpp"

namespace cofferly_serving::main {

// The detail has the shape of other validation refusals: a list of entries with type, loc and msg.
RequestValidationError missing_file_part() {
  return RequestValidationError(
      Json::array({Json{{"type", "missing"}, {"loc", {"body", "file"}}, {"msg", "Field required"}}}));
}

// The callbacks capture `this`, so the reader must not be copied or moved once built; part ends
// need no action.
UploadFormReader::UploadFormReader(std::string boundary, FileUpload& upload)
    : reader_(std::move(boundary),
              MultipartEvents{
                  .part_begin = [this](const PartHeaders& headers) { part_begins(headers); },
                  .part_data = [this](std::string_view bytes) { part_data(bytes); },
                  .part_end = nullptr,
              }),
      upload_(upload) {}

void UploadFormReader::feed(std::string_view bytes) { reader_.feed(bytes); }

void UploadFormReader::part_begins(const PartHeaders& headers) {
  // Each new part resets the state, so data of a part with an unknown name reaches neither a field
  // nor the upload.
  in_file_ = headers.name == "file";
  field_ = nullptr;
  if (in_file_) {
    file_sent_ = true;
    upload_failure_ = nullptr;  // the last file part counts
    try {
      // file_begins sees only the text fields sent before the file part; fields after it reach the
      // upload only in finish().
      upload_.file_begins(FormFields{.password = given_or_absent(password_),
                                     .keyfile_content = given_or_absent(keyfile_content_),
                                     .master_key_content = given_or_absent(master_key_content_)});
    } catch (...) {
      // The failure is kept, and the rest of this part's bytes skip the upload.
      upload_failure_ = std::current_exception();
    }
    return;
  }
  // Only these three names are kept; a second part with the same name replaces the earlier text.
  if (headers.name == "password") field_ = &password_;
  if (headers.name == "keyfile_content") field_ = &keyfile_content_;
  if (headers.name == "master_key_content") field_ = &master_key_content_;
  if (field_ != nullptr) field_->clear();  // a field sent twice counts with its last value
}

void UploadFormReader::part_data(std::string_view bytes) {
  // A text field's value may come across several calls, so it is appended piece by piece.
  if (field_ != nullptr) field_->append(bytes);
  if (!in_file_ || upload_failure_) return;
  try {
    upload_.file_data(bytes);
  } catch (...) {
    upload_failure_ = std::current_exception();
  }
}

StreamedReply UploadFormReader::finish() {
  // Finishing the reader first lets a malformed body be reported before a missing file part.
  reader_.finish();
  if (!file_sent_) throw missing_file_part();
  if (upload_failure_) std::rethrow_exception(upload_failure_);
  // The final field values are moved, since the form is done; each empty one becomes absent.
  return upload_.finish(FormFields{.password = given_or_absent(std::move(password_)),
                                   .keyfile_content = given_or_absent(std::move(keyfile_content_)),
                                   .master_key_content = given_or_absent(std::move(master_key_content_))});
}

}  // namespace cofferly_serving::main
