#pragma once
// The reply bodies of the download routes.

#include <memory>
#include <string>

#include "cofferly_serving/handlers.hpp"
#include "mapped_buffer.hpp"

namespace cofferly_serving::main {

// Bytes held in memory, sent as they are.
std::unique_ptr<ReplyBody> bytes_body(Bytes bytes);

// A package's text: `head`, the ciphertext's base64 (encoded piece by piece
// while it is sent), `tail`.
std::unique_ptr<ReplyBody> package_body(std::string head, MappedBuffer ciphertext, std::string tail);

}  // namespace cofferly_serving::main
