#pragma once
// One buffer for a whole package's ciphertext: the plaintext is read into its
// tail, encrypted in place, then base64-encoded forward into the same buffer,
// which becomes the package's "ciphertext" text. Every write lands behind
// what is still to be read, so the file, its ciphertext and its base64 never
// take separate buffers.

#include <cstddef>
#include <span>
#include <string>

namespace cofferly::detail {

class SealBuffer {
 public:
  explicit SealBuffer(std::size_t plaintext_size);

  // Where the plaintext goes; encrypted in place there.
  std::span<std::uint8_t> plaintext() { return {data() + plaintext_offset_, plaintext_size_}; }

  // For a source that gave fewer bytes than announced.
  void shrink_plaintext(std::size_t size) { plaintext_size_ = size; }

  // Encodes the (encrypted) bytes in place and hands the text over.
  std::string take_base64() &&;

 private:
  std::uint8_t* data() { return reinterpret_cast<std::uint8_t*>(text_.data()); }

  std::string text_;
  std::size_t plaintext_offset_;
  std::size_t plaintext_size_;
};

}  // namespace cofferly::detail
