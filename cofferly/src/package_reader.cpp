/*
 * Follows a package file's JSON events. For nonce, tag and ciphertext it keeps the kind, the
 * base64 outcome and the decoded bytes of the last occurrence, and it decrypts one ciphertext
 * member in place as its text is decoded. Decoded bytes land in the caller's piece buffer; for the
 * decrypted member they are overwritten with plaintext and counted by piece_plaintext. After the
 * stream, check reports faults in the in-memory order, second_reading says whether a second pass
 * is needed, and verify checks the tag.
 */
#include "package_reader.hpp"

#include <algorithm>
#include <stdexcept>

#include "package_object.hpp"

namespace cofferly::detail {

namespace {

// One byte past a GCM tag: a longer tag keeps one extra byte, so it still fails verification on
// length.
constexpr std::size_t kTagKept = kGcmTagSize + 1;

std::string type_name(json_stream::Kind kind) { return Json(kind).type_name(); }

}  // namespace

PackageReader::PackageReader(const keymanager::CipherKey& master_key, std::optional<Target> target)
    : master_key_(master_key), target_(std::move(target)) {}

void PackageReader::member(std::optional<std::string_view> name, json_stream::Kind kind) {
  decrypting_ = false;
  current_ = other_member;
  // Each name maps to its index in kBase64Members; a repeated name resets its slot, so the last
  // occurrence counts.
  for (int i = 0; i < 3; ++i) {
    if (name == kBase64Members[i]) current_ = static_cast<Member>(i);
  }
  if (current_ == other_member) return;
  // Resetting the slot also clears any base64 failure from an earlier occurrence of this name.
  seen_[current_] = {true, kind, std::nullopt};
  decoder_ = {};
  if (current_ == nonce_member) nonce_.clear();
  if (current_ == tag_member) tag_.clear();
  if (current_ == ciphertext_member) {
    // Every ciphertext member is numbered, whatever its kind, so Target::member counts the same
    // way in both readings.
    ++ciphertext_members_;
    if (kind == json_stream::Kind::string) start_decryption();
  }
}

void PackageReader::start_decryption() {
  const Bytes* nonce_to_use = &nonce_;
  if (target_) {
    // With a target, only the member with that number is decrypted, using the nonce found by the
    // first reading.
    if (ciphertext_members_ != target_->member) return;
    nonce_to_use = &target_->nonce;
  } else {
    const Seen& nonce_seen = seen_[nonce_member];
    bool usable = nonce_seen.present && nonce_seen.kind == json_stream::Kind::string && !nonce_seen.base64_failure;
    // Without a target, only the first ciphertext member is decrypted, and only when a string
    // nonce that decoded cleanly came before it. A nonce that comes after the ciphertext means
    // nothing is decrypted now, and second_reading asks for another pass.
    if (decrypted_member_ || !usable) return;
  }
  try {
    cipher_ = std::make_unique<AesGcm>(master_key_.bytes(), *nonce_to_use, AesGcm::Direction::decrypt);
  } catch (const std::exception&) {
    return;  // the cipher refused the key or the nonce: check() reports it, in its turn
  }
  decrypting_ = true;
  decrypted_member_ = ciphertext_members_;
  decrypted_nonce_ = *nonce_to_use;
  decrypted_complete_ = false;
  plaintext_size_ = 0;
}

void PackageReader::content(std::string_view text) {
  if (current_ == other_member) return;
  // Decoding writes after the plaintext already in this piece. Only decrypted bytes advance that
  // offset, so nonce or tag bytes written there are scratch.
  std::uint8_t* decoded = piece_ + piece_plaintext_;
  std::size_t count = decoder_.feed(text, decoded);
  switch (current_) {
    case nonce_member: nonce_.insert(nonce_.end(), decoded, decoded + count); break;
    // The tag is capped at kTagKept bytes in total: with 16 kept and 4 newly decoded, only 1 is
    // appended.
    case tag_member: tag_.insert(tag_.end(), decoded, decoded + std::min(count, kTagKept - std::min(kTagKept, tag_.size()))); break;
    case ciphertext_member:
      if (decrypting_) {
        // The decoded ciphertext is decrypted in place over itself.
        cipher_->update({decoded, count}, decoded);
        piece_plaintext_ += count;
        plaintext_size_ += count;
      }
      break;
    case other_member: break;
  }
}

void PackageReader::content_end() {
  if (current_ == other_member) return;
  try {
    decoder_.finish();
  } catch (const FormatError& failure) {
    // A base64 fault is recorded instead of thrown, so check can report faults in their order
    // after the whole text.
    seen_[current_].base64_failure = failure.what();
  }
  if (decrypting_) decrypted_complete_ = true;
  decrypting_ = false;
}

void PackageReader::check() const {
  // A root that is not an object is reported as if the nonce lookup had failed.
  if (root_ != json_stream::Kind::object) fail_not_an_object(kBase64Members[0], type_name(*root_));
  for (int i = 0; i < 3; ++i) {
    const Seen& seen = seen_[i];
    if (!seen.present) fail_missing_member(kBase64Members[i]);
    if (seen.kind != json_stream::Kind::string) fail_not_text(kBase64Members[i], type_name(seen.kind));
    if (seen.base64_failure) fail_bad_base64(kBase64Members[i], *seen.base64_failure);
  }
  // The key's length and the nonce, as creating the cipher judges them.
  [[maybe_unused]] AesGcm cipher(master_key_.bytes(), nonce_, AesGcm::Direction::decrypt);
}

std::optional<PackageReader::Target> PackageReader::second_reading() const {
  // No second pass is needed only when the decrypted member is the last one, was read to its end,
  // and used the nonce that ended up last in the file.
  if (decrypted_member_ == ciphertext_members_ && decrypted_complete_ &&
      std::equal(decrypted_nonce_.begin(), decrypted_nonce_.end(), nonce_.begin(), nonce_.end())) {
    return std::nullopt;
  }
  return Target{ciphertext_members_, nonce_};
}

void PackageReader::verify(ByteView tag) {
  if (!cipher_ || !decrypted_complete_) throw std::logic_error("verify() before the member was decrypted");
  cipher_->finish_decryption(tag);
}

}  // namespace cofferly::detail
