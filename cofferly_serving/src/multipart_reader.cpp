// The multipart reader: the boundary is looked for with memmem over each
// piece as it comes, and the bytes between boundaries go out as views of
// that piece. Only a tail that may be the start of a boundary is kept back
// for the next piece.

#include "multipart_reader.hpp"

#include <string.h>

#include <algorithm>
#include <utility>

#include "multipart_headers.hpp"

namespace cofferly_serving::main {
namespace {

// A part's header section, its blank line included.
constexpr std::size_t kMaxHeaderSection = 16 * 1024;

// The length of the longest end of `bytes` that begins the delimiter
// without being all of it.
std::size_t partial_delimiter_length(std::string_view bytes, std::string_view delimiter) {
  for (std::size_t length = std::min(bytes.size(), delimiter.size() - 1); length > 0; --length) {
    if (delimiter.starts_with(bytes.substr(bytes.size() - length))) return length;
  }
  return 0;
}

}  // namespace

// The body's first boundary line may open the body, with no line break
// before it: the reader starts as if a line break had just been read.
MultipartReader::MultipartReader(std::string boundary, MultipartEvents events)
    : delimiter_("\r\n--" + boundary), events_(std::move(events)), carry_("\r\n") {}

void MultipartReader::feed(std::string_view bytes) {
  if (state_ == State::failed) throw MalformedBody();
  try {
    while (!bytes.empty()) {
      switch (state_) {
        case State::preamble:
        case State::data:
          bytes = carry_.empty() ? find_delimiter(bytes) : find_delimiter_after_carry(bytes);
          break;
        case State::after_delimiter:
        case State::closing_dash:
        case State::padding:
        case State::line_feed:
          bytes = read_delimiter_line(bytes);
          break;
        case State::headers:
          bytes = read_headers(bytes);
          break;
        case State::epilogue:
        case State::failed:
          return;
      }
    }
  } catch (...) {
    state_ = State::failed;
    throw;
  }
}

void MultipartReader::finish() {
  if (state_ != State::epilogue) fail();
}

bool MultipartReader::done() const { return state_ == State::epilogue; }

// Passes on the bytes before the next delimiter and returns those after it.
std::string_view MultipartReader::find_delimiter(std::string_view bytes) {
  const void* found = memmem(bytes.data(), bytes.size(), delimiter_.data(), delimiter_.size());
  if (found != nullptr) {
    const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
    pass_on(bytes.substr(0, at));
    delimiter_found();
    return bytes.substr(at + delimiter_.size());
  }
  const std::size_t kept = partial_delimiter_length(bytes, delimiter_);
  pass_on(bytes.substr(0, bytes.size() - kept));
  carry_.assign(bytes.substr(bytes.size() - kept));
  return {};
}

// The kept-back tail followed by the new bytes: a delimiter may start in the
// tail and end in them. Returns the bytes left for the next step, all of
// them when the tail turns out to be plain data.
std::string_view MultipartReader::find_delimiter_after_carry(std::string_view bytes) {
  const std::string_view delimiter = delimiter_;
  for (std::size_t start = 0; start < carry_.size(); ++start) {
    const std::string_view tail = std::string_view(carry_).substr(start);
    if (!delimiter.starts_with(tail)) continue;
    const std::string_view rest = delimiter.substr(tail.size());
    const std::size_t compared = std::min(rest.size(), bytes.size());
    if (bytes.substr(0, compared) != rest.substr(0, compared)) continue;
    pass_on(std::string_view(carry_).substr(0, start));
    if (compared < rest.size()) {  // the bytes end inside the delimiter
      carry_.erase(0, start);
      carry_.append(bytes);
      return {};
    }
    carry_.clear();
    delimiter_found();
    return bytes.substr(compared);
  }
  pass_on(carry_);
  carry_.clear();
  return bytes;
}

void MultipartReader::delimiter_found() {
  if (state_ == State::data && events_.part_end) events_.part_end();
  state_ = State::after_delimiter;
}

// Part bytes go to the caller; the preamble's are dropped.
void MultipartReader::pass_on(std::string_view bytes) {
  if (state_ == State::data && !bytes.empty() && events_.part_data) events_.part_data(bytes);
}

// The rest of a boundary line: "--" closes the body; otherwise optional
// spaces and a CRLF lead to the next part's headers.
std::string_view MultipartReader::read_delimiter_line(std::string_view bytes) {
  while (!bytes.empty() && state_ != State::headers && state_ != State::epilogue) {
    state_ = next_in_delimiter_line(state_, bytes.front());
    bytes.remove_prefix(1);
    if (state_ == State::failed) fail();
  }
  // The CRLF that ended the boundary line lets the blank line after the
  // headers be found as CRLF CRLF even when there are no header lines.
  if (state_ == State::headers) headers_ = "\r\n";
  return bytes;
}

MultipartReader::State MultipartReader::next_in_delimiter_line(State state, char c) {
  switch (state) {
    case State::after_delimiter:
      if (c == '-') return State::closing_dash;
      [[fallthrough]];
    case State::padding:
      if (c == ' ' || c == '\t') return State::padding;
      return c == '\r' ? State::line_feed : State::failed;
    case State::closing_dash:
      return c == '-' ? State::epilogue : State::failed;
    case State::line_feed:
      return c == '\n' ? State::headers : State::failed;
    default:
      return State::failed;
  }
}

// Gathers the part's header section up to its blank line, then starts the part.
std::string_view MultipartReader::read_headers(std::string_view bytes) {
  const std::size_t before = headers_.size();
  const std::size_t limit = 2 + kMaxHeaderSection;  // with the CRLF of the boundary line
  headers_.append(bytes.substr(0, limit - before));
  const std::size_t end = headers_.find("\r\n\r\n", before < 3 ? 0 : before - 3);
  if (end == std::string::npos) {
    if (headers_.size() == limit) fail();
    return {};
  }
  const std::size_t used = end + 4 - before;
  headers_.resize(end + 2);  // the header lines with their CRLFs, after the boundary line's
  const PartHeaders part = parse_part_headers(std::string_view(headers_).substr(2));
  state_ = State::data;
  if (events_.part_begin) events_.part_begin(part);
  return bytes.substr(used);
}

void MultipartReader::fail() {
  state_ = State::failed;
  throw MalformedBody();
}

std::vector<Part> parse_multipart(std::string_view body, std::string boundary) {
  std::vector<Part> parts;
  MultipartReader reader(std::move(boundary),
                         {.part_begin = [&](const PartHeaders& headers) { parts.push_back({headers, {}}); },
                          .part_data = [&](std::string_view data) { parts.back().data.append(data); },
                          .part_end = {}});
  reader.feed(body);
  reader.finish();
  return parts;
}

}  // namespace cofferly_serving::main
