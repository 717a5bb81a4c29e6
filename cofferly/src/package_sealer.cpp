#include "package_sealer.hpp"

#include <openssl/crypto.h>

#include "aes_gcm.hpp"
#include "base64.hpp"
#include "json_text.hpp"
#include "cofferly/encryption.hpp"
#include "cofferly/startup.hpp"
#include "cofferly/utilities.hpp"
#include "package_object.hpp"
#include "random_bytes.hpp"

namespace cofferly::encryption {

struct PackageSealer::State {
  Bytes key;
  Bytes nonce;
  detail::AesGcm cipher;

  State(ByteView master_key, Bytes fresh_nonce)
      : key(master_key.begin(), master_key.end()),
        nonce(std::move(fresh_nonce)),
        cipher(master_key, nonce, detail::AesGcm::Direction::encrypt) {}
  ~State() { OPENSSL_cleanse(key.data(), key.size()); }
};

// The nonce comes before the key check, as in the in-memory writer.
PackageSealer::PackageSealer(ByteView master_key) {
  ensure_started();
  Bytes nonce = detail::random_bytes(kNonceSizeInBytes);
  state_ = std::make_unique<State>(master_key, std::move(nonce));
}

PackageSealer::~PackageSealer() = default;

void PackageSealer::seal(ByteView plaintext, std::uint8_t* ciphertext) { state_->cipher.update(plaintext, ciphertext); }

PackageSealer::IndentedText PackageSealer::finish_indented() {
  const detail::GcmTag tag = state_->cipher.finish_encryption();
  const std::string text = json_text::indented(
      detail::package_object(utilities::b64e(state_->nonce), utilities::b64e(tag), ""));
  // The empty ciphertext is the text's last pair of quotes.
  const std::size_t split = text.rfind("\"\"") + 1;
  return {text.substr(0, split), text.substr(split)};
}

// Counter mode: encrypting the ciphertext again from the same start gives
// the plaintext back.
void PackageSealer::unseal(std::span<std::uint8_t> ciphertext) const {
  detail::AesGcm keystream(state_->key, state_->nonce, detail::AesGcm::Direction::encrypt);
  keystream.update(ciphertext, ciphertext.data());
}

void write_base64(ByteView piece, char* out) { base64::encode_into(piece, out); }

}  // namespace cofferly::encryption
