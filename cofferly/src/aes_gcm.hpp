#pragma once
// AES in Galois/Counter Mode with any nonce length and a full 16-byte tag,
// no associated data. Data goes through in pieces, in place if wished, so a
// whole file and a stream are handled alike.

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "cofferly/bytes.hpp"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace cofferly::detail {

inline constexpr std::size_t kGcmTagSize = 16;
using GcmTag = std::array<std::uint8_t, kGcmTagSize>;

// Whether AES takes a key of this many bytes (AES-128, -192, -256).
bool is_aes_key_size(std::uint64_t size);
// Throws the cipher's refusal of a key of this many bytes.
[[noreturn]] void refuse_key_size(std::uint64_t size);

class AesGcm {
 public:
  enum class Direction { encrypt, decrypt };

  // Throws KeyMaterialError for a key of other than 16, 24 or 32 bytes
  // ("AES-128, -192, -256") or an empty nonce.
  AesGcm(ByteView key, ByteView nonce, Direction direction);
  ~AesGcm();
  AesGcm(const AesGcm&) = delete;
  AesGcm& operator=(const AesGcm&) = delete;

  // Transforms `in` into `out` (which may be in.data() itself).
  void update(ByteView in, std::uint8_t* out);

  GcmTag finish_encryption();

  // Throws AuthenticationError("authentication failed: ...") unless `tag` is
  // the full 16-byte tag of everything that went through.
  void finish_decryption(ByteView tag);

 private:
  struct ContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const;
  };
  std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter> context_;
};

// Whole buffers at once.
GcmTag encrypt_in_place(ByteView key, ByteView nonce, std::span<std::uint8_t> data);
// On failure the buffer is wiped, so no part of the plaintext survives.
void decrypt_in_place(ByteView key, ByteView nonce, std::span<std::uint8_t> data, ByteView tag);

}  // namespace cofferly::detail
