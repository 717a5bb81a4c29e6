#pragma once
// A package whose plaintext arrives in pieces, as an upload does: each piece
// is encrypted as it comes, and the package text is complete once the last
// piece has gone through and the tag is known.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "cofferly/bytes.hpp"

namespace cofferly::encryption {

class PackageSealer {
 public:
  // A fresh random nonce. Throws, as FileEncryptor does, for a key that is
  // not 16, 24 or 32 bytes long.
  explicit PackageSealer(ByteView master_key);
  ~PackageSealer();
  PackageSealer(const PackageSealer&) = delete;
  PackageSealer& operator=(const PackageSealer&) = delete;

  // Encrypts the next piece of plaintext into `ciphertext`, which holds
  // plaintext.size() bytes (it may be plaintext.data() itself).
  void seal(ByteView plaintext, std::uint8_t* ciphertext);

  // The indented package text (the layout FileEncryptor's reply uses),
  // split around the ciphertext's base64: head, then the base64, then tail.
  struct IndentedText {
    std::string head;
    std::string tail;
  };
  // After the last piece; the sealer takes no piece after it.
  IndentedText finish_indented();

  // Turns what seal() wrote back into the plaintext, in place: for a package
  // that must be sealed again under another key.
  void unseal(std::span<std::uint8_t> ciphertext) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The base64 text of a ciphertext handed out in pieces: every piece but the
// last a multiple of 3 bytes long, so the texts join up.
constexpr std::size_t base64_size(std::size_t byte_count) { return (byte_count + 2) / 3 * 4; }
void write_base64(ByteView piece, char* out);

}  // namespace cofferly::encryption
