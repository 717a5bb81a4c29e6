#pragma once
// A multipart/form-data body read as it arrives, in pieces of any size. It
// knows nothing of HTTP: the server hands it the bytes of the body and gets
// the parts back as events.

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace cofferly_serving::main {

// The body could not be read as a form (a broken multipart body, or the
// connection failed while it arrived).
class MalformedBody : public std::runtime_error {
 public:
  MalformedBody() : std::runtime_error("There was an error parsing the body") {}
};

// The boundary of a Content-Type header value; nullopt when the type is not
// multipart/form-data or it has no valid boundary.
std::optional<std::string> multipart_boundary(std::string_view content_type);

// What a part's header section says about it. `content_type` is empty when
// the part has none.
struct PartHeaders {
  std::string name;
  std::optional<std::string> filename;
  std::string content_type;

  bool operator==(const PartHeaders&) const = default;
};

// The reader's callbacks, in body order. Each may throw to abort the read;
// the reader is not used after that. An unset callback is skipped.
struct MultipartEvents {
  std::function<void(const PartHeaders&)> part_begin;
  std::function<void(std::string_view)> part_data;  // any number of calls per part, never empty
  std::function<void()> part_end;
};

class MultipartReader {
 public:
  MultipartReader(std::string boundary, MultipartEvents events);

  // The next bytes of the body. Throws MalformedBody where the body breaks
  // the multipart syntax; after that every call throws it again.
  void feed(std::string_view bytes);
  // The body has ended. Throws MalformedBody unless the closing boundary was read.
  void finish();
  // The closing boundary was read; what follows it is ignored.
  bool done() const;

 private:
  enum class State { preamble, after_delimiter, closing_dash, padding, line_feed, headers, data, epilogue, failed };

  std::string_view find_delimiter(std::string_view bytes);
  std::string_view find_delimiter_after_carry(std::string_view bytes);
  void delimiter_found();
  void pass_on(std::string_view bytes);
  std::string_view read_delimiter_line(std::string_view bytes);
  static State next_in_delimiter_line(State state, char c);
  std::string_view read_headers(std::string_view bytes);
  [[noreturn]] void fail();

  const std::string delimiter_;  // CRLF "--" boundary: it starts every boundary line
  MultipartEvents events_;
  State state_ = State::preamble;
  std::string carry_;    // the body's last bytes, a proper prefix of the delimiter, not yet passed on
  std::string headers_;  // the current part's header section so far
};

// A part of a whole body: its headers and its bytes.
struct Part {
  PartHeaders headers;
  std::string data;

  bool operator==(const Part&) const = default;
};

// The parts of a whole body, in order. Throws MalformedBody as the reader does.
std::vector<Part> parse_multipart(std::string_view body, std::string boundary);

}  // namespace cofferly_serving::main
