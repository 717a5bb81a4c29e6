#pragma once
// Follows the members of a package file as the JSON stream reports them and
// keeps what decryption needs: "nonce", "tag" and "ciphertext" (the last of
// each counts, as in the JSON reader), their base64 checked as b64d checks
// it, and one "ciphertext" member decrypted on the way, when its nonce is
// already known. What it finds fails in the order of
// FileEncryptor::decrypt_package_to_memory.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "aes_gcm.hpp"
#include "cipher_key.hpp"
#include "base64.hpp"
#include "cofferly/bytes.hpp"
#include "json_stream.hpp"

namespace cofferly::detail {

class PackageReader : public json_stream::Listener {
 public:
  // A "ciphertext" member (counted from 1 in file order) and the nonce to
  // decrypt it with.
  struct Target {
    std::uint64_t member;
    Bytes nonce;
  };

  // Without a target, the first "ciphertext" member whose nonce is known
  // and usable when it begins is decrypted.
  // The key must outlive the reader.
  PackageReader(const keymanager::CipherKey& master_key, std::optional<Target> target);

  // The bytes decoded from the next piece of text go to `buffer`, which
  // holds at least as many bytes as the piece.
  void start_piece(std::uint8_t* buffer) {
    piece_ = buffer;
    piece_plaintext_ = 0;
  }
  // Plaintext at the start of that buffer, once the piece has been read.
  std::size_t piece_plaintext() const { return piece_plaintext_; }
  // The decrypted member has ended.
  bool decrypted_member_complete() const { return decrypted_complete_; }

  // After the whole text: throws FormatError (KeyMaterialError for the key)
  // as decryption in memory would, up to and including the creation of the
  // cipher.
  void check() const;
  // Which member to decrypt in a second reading, unless the one decrypted
  // on the way is the package's own "ciphertext" under its own nonce.
  std::optional<Target> second_reading() const;
  // Verifies the tag over the decrypted member; throws AuthenticationError
  // ("authentication failed: ...") when it does not verify.
  void verify(ByteView tag);
  std::uint64_t plaintext_size() const { return plaintext_size_; }
  // The tag as far as it matters: its first 17 bytes, so that a longer one
  // still fails.
  const Bytes& tag() const { return tag_; }

  void root(json_stream::Kind kind) override { root_ = kind; }
  void member(std::optional<std::string_view> name, json_stream::Kind kind) override;
  void content(std::string_view text) override;
  void content_end() override;

 private:
  enum Member { nonce_member, tag_member, ciphertext_member, other_member };
  struct Seen {
    bool present = false;
    json_stream::Kind kind = json_stream::Kind::null;
    std::optional<std::string> base64_failure;
  };

  void start_decryption();

  const keymanager::CipherKey& master_key_;
  std::optional<Target> target_;
  std::optional<json_stream::Kind> root_;
  Seen seen_[3];
  Member current_ = other_member;
  base64::Decoder decoder_;
  Bytes nonce_;
  Bytes tag_;
  std::uint64_t ciphertext_members_ = 0;

  std::unique_ptr<AesGcm> cipher_;
  bool decrypting_ = false;
  std::optional<std::uint64_t> decrypted_member_;
  Bytes decrypted_nonce_;
  bool decrypted_complete_ = false;
  std::uint64_t plaintext_size_ = 0;

  std::uint8_t* piece_ = nullptr;
  std::size_t piece_plaintext_ = 0;
};

}  // namespace cofferly::detail
