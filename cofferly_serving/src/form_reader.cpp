// The upload forms, read as they stream in.

#include "form_reader.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "large_string.hpp"
#include "text_field.hpp"

namespace cofferly_serving::main {
namespace {

RequestValidationError missing_file_part() {
  return RequestValidationError(
      Json::array({Json{{"type", "missing"}, {"loc", {"body", "file"}}, {"msg", "Field required"}}}));
}

}  // namespace

FileForm read_file_form(const httplib::Request& request, const httplib::ContentReader& content_reader) {
  // A request without a body has no parts; the reader would refuse it.
  const bool chunked = request.has_header("Transfer-Encoding");
  if (!chunked && request.get_header_value<std::uint64_t>("Content-Length") == 0) throw missing_file_part();
  if (!request.is_multipart_form_data()) {
    // Drain the body so the connection stays usable, then refuse.
    if (!content_reader([](const char*, std::size_t) { return true; })) throw MalformedBody();
    throw missing_file_part();
  }

  FileForm form;
  bool file_sent = false;
  std::string password, keyfile_content, master_key_content;
  std::string* current_part = nullptr;  // where the current part's bytes go; null: dropped

  const auto on_part_header = [&](const httplib::MultipartFormData& part) {
    if (part.name == "file") {
      // The upload is at most the whole body: one allocation, no regrowth.
      if (!file_sent && request.has_header("Content-Length")) {
        const auto body_size = request.get_header_value<std::uint64_t>("Content-Length");
        if (body_size <= std::numeric_limits<std::size_t>::max()) cofferly::reserve_large(form.file, body_size);
      }
      file_sent = true;
      current_part = &form.file;
    } else if (part.name == "password") {
      current_part = &password;
    } else if (part.name == "keyfile_content") {
      current_part = &keyfile_content;
    } else if (part.name == "master_key_content") {
      current_part = &master_key_content;
    } else {
      current_part = nullptr;
    }
    // A part sent twice counts with its last value.
    if (current_part != nullptr) current_part->clear();
    return true;
  };
  const auto on_part_data = [&](const char* data, std::size_t size) {
    if (current_part != nullptr) current_part->append(data, size);
    return true;
  };

  if (!content_reader(on_part_header, on_part_data)) throw MalformedBody();
  if (!file_sent) throw missing_file_part();

  form.password = given_or_absent(std::move(password));
  form.keyfile_content = given_or_absent(std::move(keyfile_content));
  form.master_key_content = given_or_absent(std::move(master_key_content));
  return form;
}

}  // namespace cofferly_serving::main
