// Reply bodies held in memory and shared with the HTTP layer until sent.

#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "json_text.hpp"
#include "cofferly_serving/main.hpp"

namespace cofferly_serving::main {

namespace {
constexpr std::size_t kPieceSizeInBytes = std::size_t{1} << 20;

// Thrown out of the JSON writer to stop it when the peer has gone.
struct SendingStopped {};
}  // namespace

// The content is held behind a shared pointer to const, so copies of a ReplyBody share one
// unchangeable content while the HTTP layer sends it.
ReplyBody::ReplyBody(Content content) : content_(std::make_shared<const Content>(std::move(content))) {}

ReplyBody::ReplyBody(Bytes bytes) : ReplyBody(Content(std::move(bytes))) {}

// Runs the writer once only to count its bytes, so the size is known before sending. send() runs
// the writer again, so both runs must give the same text.
ReplyBody ReplyBody::indented_json(Json value) {
  std::size_t size = 0;
  cofferly::json_text::write_indented(value, [&](std::string_view piece) { size += piece.size(); });
  return ReplyBody(Content(IndentedJson{std::move(value), size}));
}

std::size_t ReplyBody::size() const {
  if (const auto* bytes = std::get_if<Bytes>(content_.get())) return bytes->size();
  return std::get<IndentedJson>(*content_).size;
}

// Byte content goes out in 1 MiB slices, e.g. 2.5 MiB as 1, 1 and 0.5 MiB, stopping with false at
// the first piece `out` refuses. Empty bytes never call `out` and return true.
bool ReplyBody::send(const std::function<bool(std::string_view)>& out) const {
  if (const auto* bytes = std::get_if<Bytes>(content_.get())) {
    std::string_view rest(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    while (!rest.empty()) {
      std::string_view piece = rest.substr(0, kPieceSizeInBytes);
      if (!out(piece)) return false;
      rest.remove_prefix(piece.size());
    }
    return true;
  }
  try {
    cofferly::json_text::write_indented(std::get<IndentedJson>(*content_).value, [&](std::string_view piece) {
      // Throwing is the only way to leave the writer partway; the catch below turns it into false.
      if (!out(piece)) throw SendingStopped{};
    });
  } catch (const SendingStopped&) {
    return false;
  }
  return true;
}

}  // namespace cofferly_serving::main
