/*
 * Wraps OpenSSL's EVP interface for AES-GCM. The constructor picks the cipher from the key length
 * and sets the nonce length before installing the key and nonce; update then feeds data in pieces,
 * and one finish call either produces the tag or checks it. encrypt_in_place and decrypt_in_place
 * run that sequence on a whole buffer.
 */
#include "aes_gcm.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <stdexcept>
#include <string>

#include "cofferly/errors.hpp"

namespace cofferly::detail {

namespace {

// The key's byte count alone chooses the variant: 16 gives AES-128, 24 AES-192, 32 AES-256; any
// other size throws KeyMaterialError through refuse_key_size, which never returns.
const EVP_CIPHER* cipher_for_key(std::size_t key_size) {
  switch (key_size) {
    case 16: return EVP_aes_128_gcm();
    case 24: return EVP_aes_192_gcm();
    case 32: return EVP_aes_256_gcm();
    default: refuse_key_size(key_size);
  }
}

[[noreturn]] void cipher_failure(const char* step) {
  throw std::runtime_error(std::string("AES-GCM failed to ") + step);
}

// Each EVP_CipherUpdate call takes at most 2^30 bytes so the count fits EVP's int; a 3 GiB buffer,
// for example, goes through in three calls.
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;  // EVP counts in int

}  // namespace

bool is_aes_key_size(std::uint64_t size) { return size == 16 || size == 24 || size == 32; }

void refuse_key_size(std::uint64_t size) {
  throw KeyMaterialError("invalid master key: it must be 16, 24 or 32 bytes, got " + std::to_string(size) +
                         " bytes");
}

void AesGcm::ContextDeleter::operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }

AesGcm::AesGcm(ByteView key, ByteView nonce, Direction direction) {
  const EVP_CIPHER* cipher = cipher_for_key(key.size());
  if (nonce.empty()) throw FormatError("invalid package: the nonce is empty");
  if (nonce.size() > INT_MAX) throw FormatError("invalid package: the nonce is too long");
  context_.reset(EVP_CIPHER_CTX_new());
  if (!context_) cipher_failure("start");
  int encrypting = direction == Direction::encrypt ? 1 : 0;
  // The first init sets the cipher without a key, so the IV length can be changed from GCM's
  // default before the second init installs the key and nonce.
  if (EVP_CipherInit_ex(context_.get(), cipher, nullptr, nullptr, nullptr, encrypting) != 1 ||
      EVP_CIPHER_CTX_ctrl(context_.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                          nullptr) != 1 ||
      EVP_CipherInit_ex(context_.get(), nullptr, nullptr, key.data(), nonce.data(), encrypting) != 1) {
    cipher_failure("start");
  }
}

AesGcm::~AesGcm() = default;

void AesGcm::update(ByteView in, std::uint8_t* out) {
  while (!in.empty()) {
    std::size_t piece = std::min(in.size(), kMaxPiece);
    int written = 0;
    if (EVP_CipherUpdate(context_.get(), out, &written, in.data(), static_cast<int>(piece)) != 1) {
      cipher_failure("process data");
    }
    in = in.subspan(piece);
    // GCM output is as long as its input, so advancing out by piece keeps it in step with in;
    // written is not consulted.
    out += piece;
  }
}

GcmTag AesGcm::finish_encryption() {
  int written = 0;
  // Receives any final output; GCM produces none here, but the call needs a buffer.
  unsigned char rest[16];
  GcmTag tag;
  if (EVP_CipherFinal_ex(context_.get(), rest, &written) != 1 ||
      EVP_CIPHER_CTX_ctrl(context_.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagSize, tag.data()) != 1) {
    cipher_failure("finish");
  }
  return tag;
}

void AesGcm::finish_decryption(ByteView tag) {
  // A shortened tag would be easier to forge: only the full tag verifies.
  bool verified = false;
  // A tag of any other length leaves verified false, so it fails just like a wrong tag.
  if (tag.size() == kGcmTagSize) {
    GcmTag expected;
    std::copy(tag.begin(), tag.end(), expected.begin());
    int written = 0;
    unsigned char rest[16];
    // The expected tag must be set before EVP_CipherFinal_ex, which compares it and reports a
    // mismatch as failure.
    verified = EVP_CIPHER_CTX_ctrl(context_.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize, expected.data()) == 1 &&
               EVP_CipherFinal_ex(context_.get(), rest, &written) == 1;
  }
  if (!verified) throw AuthenticationError("authentication failed: wrong key or altered data");
}

GcmTag encrypt_in_place(ByteView key, ByteView nonce, std::span<std::uint8_t> data) {
  AesGcm cipher(key, nonce, AesGcm::Direction::encrypt);
  cipher.update(data, data.data());
  return cipher.finish_encryption();
}

void decrypt_in_place(ByteView key, ByteView nonce, std::span<std::uint8_t> data, ByteView tag) {
  AesGcm cipher(key, nonce, AesGcm::Direction::decrypt);
  try {
    cipher.update(data, data.data());
    cipher.finish_decryption(tag);
  } catch (...) {
    // update has already written unauthenticated plaintext into data, so it is wiped before the
    // exception goes on.
    OPENSSL_cleanse(data.data(), data.size());
    throw;
  }
}

}  // namespace cofferly::detail
