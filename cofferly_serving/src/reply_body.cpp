// Reply bodies held in memory and shared with the HTTP layer until sent.

#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "cofferly_serving/main.hpp"

namespace cofferly_serving::main {

ReplyBody::ReplyBody(std::string text)
    : content_(std::make_shared<const std::variant<std::string, Bytes>>(std::move(text))) {}

ReplyBody::ReplyBody(Bytes bytes)
    : content_(std::make_shared<const std::variant<std::string, Bytes>>(std::move(bytes))) {}

std::string_view ReplyBody::view() const {
  return std::visit(
      [](const auto& bytes) {
        return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      },
      *content_);
}

}  // namespace cofferly_serving::main
