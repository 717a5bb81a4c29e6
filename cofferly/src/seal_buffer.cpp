#include "seal_buffer.hpp"

#include "base64.hpp"
#include "large_string.hpp"

namespace cofferly::detail {

namespace {
// The vector encoder writes 64 characters after reading 48 bytes: this much
// room keeps each write behind the next read.
constexpr std::size_t kSlack = 64;
}  // namespace

SealBuffer::SealBuffer(std::size_t plaintext_size)
    : text_(large_string(base64::encoded_size(plaintext_size) + kSlack)),
      plaintext_offset_(text_.size() - plaintext_size),
      plaintext_size_(plaintext_size) {}

std::string SealBuffer::take_base64() && {
  base64::encode_into(plaintext(), text_.data());
  text_.resize(base64::encoded_size(plaintext_size_));
  return std::move(text_);
}

}  // namespace cofferly::detail
