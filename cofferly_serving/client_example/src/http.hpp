#pragma once
// The client's requests to the service. Each one blocks until the whole reply
// has arrived and sets no headers, time-out, authentication or retries of its
// own.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace cofferly_serving::client_example {

struct Reply {
  int status;
  std::string body;
};

// The request got no reply: the service could not be reached, or the
// connection broke before the reply was complete.
class ConnectionFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TextField {
  std::string_view name;
  std::string_view value;
};

struct FilePart {
  std::string_view name;
  std::string_view filename;
  std::string_view content;
};

// Each throws ConnectionFailed when no reply came, std::runtime_error for any
// other failure of the HTTP client; every status code is a reply.
Reply get(std::string_view path);
Reply post_json(std::string_view path, std::string_view json_text);
Reply post_form(std::string_view path, const FilePart& file, const std::vector<TextField>& fields);

}  // namespace cofferly_serving::client_example
