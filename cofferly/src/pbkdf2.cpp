/*
 * Derives key bytes with PBKDF2-HMAC-SHA-256, where each output block is the XOR of an iterated
 * HMAC chain. Hmac absorbs the password's padded key block into inner and outer SHA-256 states
 * once. The first link of each chain runs a full HMAC over salt and block index. Each later link
 * reuses a prepadded 64-byte block that holds U in its first 32 bytes and runs only two raw
 * compressions on it. Key material in blocks, states and chain values is cleansed once it is no
 * longer needed.
 */
#include "pbkdf2.hpp"

// The one-block SHA-256 interface is what makes the two-compression loop
// possible; OpenSSL 3 keeps it, marked deprecated.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <array>
#include <cstring>

namespace cofferly::detail {

namespace {

constexpr std::size_t kBlockSize = SHA256_CBLOCK;         // 64
constexpr std::size_t kDigestSize = SHA256_DIGEST_LENGTH;  // 32

using Digest = std::array<std::uint8_t, kDigestSize>;

// The state words are integers, and the digest is their big-endian bytes, so each word is
// byte-swapped before the 32 bytes are copied out.
void store_big_endian(const SHA_LONG (&words)[8], std::uint8_t* out) {
  std::uint32_t swapped[8];
  for (int i = 0; i < 8; ++i) swapped[i] = __builtin_bswap32(words[i]);
  std::memcpy(out, swapped, sizeof swapped);
}

// HMAC-SHA-256 under one key, with its keyed inner and outer states ready.
class Hmac {
 public:
  explicit Hmac(std::string_view key) {
    std::array<std::uint8_t, kBlockSize> block{};
    // A key longer than 64 bytes is replaced by its 32-byte SHA-256 digest. A shorter key stays as
    // it is. Either way the rest of the block stays zero: a 10-byte password leaves bytes 10 to 63
    // at zero.
    if (key.size() > kBlockSize) {
      SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), block.data());
    } else {
      std::memcpy(block.data(), key.data(), key.size());
    }
    absorb_key_block(inner_, block, 0x36);
    absorb_key_block(outer_, block, 0x5c);
    OPENSSL_cleanse(block.data(), block.size());

    // A 32-byte message after the key block: one padded block whose length
    // field says 64 + 32 bytes.
    message_block_.fill(0);
    // The inner and outer messages are each 64 key bytes plus a 32-byte digest, so 96 bytes or 768
    // bits (0x0300). The 0x80 end marker goes at byte 32, byte 62 gets 0x03 and byte 63 gets 0x00.
    message_block_[kDigestSize] = 0x80;
    constexpr std::uint64_t kBits = (kBlockSize + kDigestSize) * 8;
    message_block_[kBlockSize - 2] = static_cast<std::uint8_t>(kBits >> 8);
    message_block_[kBlockSize - 1] = static_cast<std::uint8_t>(kBits & 0xff);
  }
  Hmac(const Hmac&) = delete;
  Hmac& operator=(const Hmac&) = delete;
  ~Hmac() {
    OPENSSL_cleanse(&inner_, sizeof inner_);
    OPENSSL_cleanse(&outer_, sizeof outer_);
    OPENSSL_cleanse(&work_, sizeof work_);
    OPENSSL_cleanse(message_block_.data(), message_block_.size());
  }

  // HMAC of an arbitrary message, for the first iteration.
  Digest of(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) const {
    // Copying the keyed state leaves inner_ untouched, so the same Hmac serves every block index.
    SHA256_CTX context = inner_;
    SHA256_Update(&context, first.data(), first.size());
    SHA256_Update(&context, second.data(), second.size());
    Digest digest;
    SHA256_Final(digest.data(), &context);
    context = outer_;
    SHA256_Update(&context, digest.data(), digest.size());
    SHA256_Final(digest.data(), &context);
    return digest;
  }

  // The message block of the next iteration: U is kept in its first 32
  // bytes, so the loop copies nothing but the keyed chaining values.
  void start_chain(const Digest& first) { std::memcpy(message_block_.data(), first.data(), kDigestSize); }
  const std::uint8_t* chain() const { return message_block_.data(); }

  // U = HMAC(U), in place: two compressions.
  void next_in_chain() {
    // Starting from the keyed chaining values skips re-absorbing the key block. The block already
    // carries the padding, so one compression finishes each hash. Each result overwrites only
    // bytes 0 to 31, which keeps the padding in place for the next compression.
    std::memcpy(work_.h, inner_.h, sizeof work_.h);
    SHA256_Transform(&work_, message_block_.data());
    store_big_endian(work_.h, message_block_.data());
    std::memcpy(work_.h, outer_.h, sizeof work_.h);
    SHA256_Transform(&work_, message_block_.data());
    store_big_endian(work_.h, message_block_.data());
  }

 private:
  static void absorb_key_block(SHA256_CTX& context, const std::array<std::uint8_t, kBlockSize>& key,
                               std::uint8_t pad) {
    std::array<std::uint8_t, kBlockSize> padded;
    for (std::size_t i = 0; i < kBlockSize; ++i) padded[i] = key[i] ^ pad;
    SHA256_Init(&context);
    SHA256_Update(&context, padded.data(), padded.size());
    OPENSSL_cleanse(padded.data(), padded.size());
  }

  SHA256_CTX inner_;
  SHA256_CTX outer_;
  SHA256_CTX work_{};
  std::array<std::uint8_t, kBlockSize> message_block_;
};

}  // namespace

SecretBytes pbkdf2_hmac_sha256(std::string_view password, ByteView salt, std::uint64_t iterations,
                         std::size_t key_length) {
  Hmac hmac(password);
  SecretBytes key(key_length);
  std::size_t produced = 0;
  // Block indices start at 1, and each block yields up to 32 bytes. For key_length 40, block 1
  // gives 32 bytes and block 2 gives 8.
  for (std::uint32_t block_index = 1; produced < key_length; ++block_index) {
    const std::uint8_t index_bytes[4] = {
        static_cast<std::uint8_t>(block_index >> 24), static_cast<std::uint8_t>(block_index >> 16),
        static_cast<std::uint8_t>(block_index >> 8), static_cast<std::uint8_t>(block_index)};
    Digest u = hmac.of(salt, index_bytes);
    Digest t = u;
    hmac.start_chain(u);
    // With iterations equal to 1 this loop does not run, and the block is U1 alone.
    for (std::uint64_t j = 1; j < iterations; ++j) {
      hmac.next_in_chain();
      const std::uint8_t* next = hmac.chain();
      for (std::size_t k = 0; k < kDigestSize; ++k) t[k] ^= next[k];
    }
    std::size_t take = std::min(kDigestSize, key_length - produced);
    std::memcpy(key.data() + produced, t.data(), take);
    produced += take;
    OPENSSL_cleanse(u.data(), u.size());
    OPENSSL_cleanse(t.data(), t.size());
  }
  return key;
}

}  // namespace cofferly::detail
