#include "package_stream.hpp"

#include <openssl/crypto.h>

#include <array>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>

#include "aes_gcm.hpp"
#include "base64.hpp"
#include "package_object.hpp"
#include "pipeline.hpp"
#include "cofferly/encryption.hpp"
#include "cofferly/file_io.hpp"
#include "cofferly/json_text.hpp"
#include "cofferly/startup.hpp"
#include "cofferly/utilities.hpp"
#include "random_bytes.hpp"

namespace cofferly::package_stream {

namespace fs = std::filesystem;

namespace {

// 3 MiB of plaintext is 4 MiB of base64: both multiples of the vector steps.
constexpr std::size_t kPlainChunk = std::size_t{3} << 20;
constexpr std::size_t kTextChunk = base64::encoded_size(kPlainChunk);
constexpr std::uintmax_t kSmallPackageSize = std::uintmax_t{32} << 20;

using TextBuffer = std::vector<char, BufferAllocator<char>>;

// The package text up to the opening quote of the ciphertext, exactly as the
// in-memory writer lays it out, with a placeholder for the tag.
struct PackageHead {
  std::string text;
  std::size_t tag_offset;
};

PackageHead package_head(ByteView nonce) {
  const Json head = detail::package_object(
      utilities::b64e(nonce), std::string(base64::encoded_size(detail::kGcmTagSize), 'A'), "");
  std::string text = json_text::compact(head);
  text.resize(text.size() - 2);  // drop the empty ciphertext's closing quote and the brace
  constexpr std::string_view kTagMember = "\"tag\": \"";
  return {text, text.find(kTagMember) + kTagMember.size()};
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Reads the members before "ciphertext" when they are as simple as the
// writer makes them; gives up (nullopt) on anything else.
class HeadScanner {
 public:
  struct Result {
    std::string nonce;
    std::string tag;
    std::size_t ciphertext_offset;  // first character of the ciphertext text
  };

  explicit HeadScanner(std::string_view text) : text_(text) {}

  std::optional<Result> scan() {
    std::optional<std::string> nonce;
    std::optional<std::string> tag;
    std::set<std::string, std::less<>> seen;
    skip_space();
    if (!take('{')) return std::nullopt;
    for (;;) {
      skip_space();
      auto name = plain_string();
      if (!name || !seen.insert(std::string(*name)).second) return std::nullopt;
      skip_space();
      if (!take(':')) return std::nullopt;
      skip_space();
      if (*name == "ciphertext") {
        if (!nonce || !tag || !take('"')) return std::nullopt;
        return Result{*nonce, *tag, position_};
      }
      if (peek() == '"') {
        auto value = plain_string();
        if (!value) return std::nullopt;
        if (*name == "nonce") nonce = std::string(*value);
        if (*name == "tag") tag = std::string(*value);
      } else if (!simple_literal() || *name == "nonce" || *name == "tag") {
        return std::nullopt;
      }
      skip_space();
      if (!take(',')) return std::nullopt;
    }
  }

 private:
  char peek() const { return position_ < text_.size() ? text_[position_] : '\0'; }
  bool take(char c) {
    if (peek() != c) return false;
    ++position_;
    return true;
  }
  void skip_space() {
    while (position_ < text_.size() && is_json_space(text_[position_])) ++position_;
  }
  // Printable ASCII without escapes.
  std::optional<std::string_view> plain_string() {
    if (!take('"')) return std::nullopt;
    std::size_t start = position_;
    while (position_ < text_.size() && text_[position_] != '"') {
      char c = text_[position_];
      if (c < 0x20 || c > 0x7e || c == '\\') return std::nullopt;
      ++position_;
    }
    if (!take('"')) return std::nullopt;
    return text_.substr(start, position_ - start - 1);
  }
  // An integer, true, false or null.
  bool simple_literal() {
    for (std::string_view word : {"true", "false", "null"}) {
      if (text_.substr(position_, word.size()) == word) {
        position_ += word.size();
        return true;
      }
    }
    take('-');
    if (take('0')) return !(peek() >= '0' && peek() <= '9') && peek() != '.' && peek() != 'e' && peek() != 'E';
    std::size_t start = position_;
    while (peek() >= '0' && peek() <= '9') ++position_;
    return position_ > start && peek() != '.' && peek() != 'e' && peek() != 'E';
  }

  std::string_view text_;
  std::size_t position_ = 0;
};

// The package text from the ciphertext on, in pieces, with room before each
// piece for the few characters of a base64 group cut off by the piece before.
constexpr std::size_t kCarryRoom = 4;

struct DecryptionSlot {
  TextBuffer text = TextBuffer(kCarryRoom + kTextChunk);
  std::size_t end = 0;  // characters fill text[kCarryRoom, end)
  Bytes plain = Bytes(base64::max_decoded_size(kCarryRoom + kTextChunk));
  std::size_t plain_size = 0;
  bool last = false;  // the file ends with this piece
};

// Follows the ciphertext text piece by piece: decodes whole groups, carries
// a cut group over, and after the closing quote accepts only the closing
// brace and white space. Says "not streamable" (false) at anything else.
class CiphertextReader {
 public:
  explicit CiphertextReader(detail::AesGcm& cipher) : cipher_(cipher) {}

  bool take(DecryptionSlot& slot) {
    slot.plain_size = 0;
    if (!ended_) {
      std::size_t begin = kCarryRoom - carry_.size();
      std::copy(carry_.begin(), carry_.end(), slot.text.begin() + static_cast<std::ptrdiff_t>(begin));
      std::string_view piece(slot.text.data() + begin, slot.end - begin);
      std::size_t quote = piece.find('"');
      std::string_view body = piece.substr(0, quote);
      std::size_t consumed = base64::decode_whole_groups(body, slot.plain.data());
      slot.plain_size = consumed / 4 * 3;
      std::string_view rest = body.substr(consumed);
      if (quote == std::string_view::npos) {
        if (rest.size() > 4) return false;  // something other than base64
        carry_.assign(rest.begin(), rest.end());
      } else {
        // The last group, padded or short, decoded by the full rules.
        if (rest.size() > 4) return false;
        slot.plain_size += base64::decode_into(rest, slot.plain.data() + slot.plain_size);
        ended_ = true;
        if (!only_closing_brace(piece.substr(quote + 1))) return false;
      }
      cipher_.update({slot.plain.data(), slot.plain_size}, slot.plain.data());
    } else if (!only_closing_brace({slot.text.data() + kCarryRoom, slot.end - kCarryRoom})) {
      return false;
    }
    return !slot.last || closed_;
  }

 private:
  bool only_closing_brace(std::string_view text) {
    for (char c : text) {
      if (c == '}' && !closed_) {
        closed_ = true;
      } else if (!is_json_space(c)) {
        return false;
      }
    }
    return true;
  }

  detail::AesGcm& cipher_;
  std::string carry_;
  bool ended_ = false;   // the closing quote was seen
  bool closed_ = false;  // and the closing brace
};

// Where a streamed decryption's plaintext goes: `open` once the package's
// head has been read and the cipher accepted the key, then `write` piece by
// piece; `commit` once the tag has verified.
struct PlainSink {
  std::function<void()> open;
  std::function<void(ByteView)> write;
  std::function<void()> commit;
};

Decryption stream_decryption(const fs::path& input_path, const keymanager::CipherKey& master_key,
                              const PlainSink& sink) {
  file_io::InputFile input(input_path);
  constexpr std::size_t kHeadSize = 64 * 1024;
  std::string head_text(kHeadSize, '\0');
  head_text.resize(input.read_full(head_text.data(), head_text.size()));
  auto head = HeadScanner(head_text).scan();
  if (!head) return {};

  Bytes nonce = utilities::b64d(head->nonce);
  Bytes tag = utilities::b64d(head->tag);
  detail::AesGcm cipher(master_key.bytes(), nonce, detail::AesGcm::Direction::decrypt);
  sink.open();
  CiphertextReader ciphertext(cipher);
  std::uint64_t total = 0;
  std::string_view head_rest = std::string_view(head_text).substr(head->ciphertext_offset);

  std::array<DecryptionSlot, 3> slots;
  bool streamed = detail::run_pipeline<DecryptionSlot>(
      slots, {.read =
                  [&](DecryptionSlot& slot) {
                    // The first piece begins with what the head read took in.
                    char* begin = slot.text.data() + kCarryRoom;
                    std::size_t copied = std::exchange(head_rest, {}).copy(begin, kTextChunk);
                    std::size_t wanted = kTextChunk - copied;
                    std::size_t count = input.read_full(begin + copied, wanted);
                    slot.end = kCarryRoom + copied + count;
                    slot.last = count < wanted;
                  },
              .transform = [&](DecryptionSlot& slot) { return ciphertext.take(slot); },
              .write =
                  [&](DecryptionSlot& slot) {
                    sink.write({slot.plain.data(), slot.plain_size});
                    total += slot.plain_size;
                  }});
  if (!streamed) return {};

  try {
    cipher.finish_decryption(tag);
  } catch (const std::runtime_error& error) {
    return {Decryption::Status::authentication_failed, 0, error.what()};
  }
  sink.commit();
  return {Decryption::Status::decrypted, total, {}};
}

struct EncryptionSlot {
  Bytes plain = Bytes(kPlainChunk);
  std::size_t size = 0;
  TextBuffer text = TextBuffer(kTextChunk);
  bool last = false;
};

}  // namespace

void encrypt_file(const fs::path& input_path, const fs::path& output_path, const keymanager::CipherKey& master_key) {
  ensure_started();
  file_io::InputFile input(input_path);
  Bytes nonce = detail::random_bytes(encryption::kNonceSizeInBytes);
  detail::AesGcm cipher(master_key.bytes(), nonce, detail::AesGcm::Direction::encrypt);
  PackageHead head = package_head(nonce);

  file_io::FileReplacement output(output_path);
  output.write(head.text);
  std::array<EncryptionSlot, 3> slots;
  detail::run_pipeline<EncryptionSlot>(
      slots, {.read =
                  [&](EncryptionSlot& slot) {
                    slot.size = input.read_full(slot.plain.data(), kPlainChunk);
                    slot.last = slot.size < kPlainChunk;
                  },
              .transform =
                  [&](EncryptionSlot& slot) {
                    cipher.update({slot.plain.data(), slot.size}, slot.plain.data());
                    base64::encode_into({slot.plain.data(), slot.size}, slot.text.data());
                    return true;
                  },
              .write = [&](EncryptionSlot& slot) {
                output.write({slot.text.data(), base64::encoded_size(slot.size)});
              }});
  output.write("\"}");
  detail::GcmTag tag = cipher.finish_encryption();
  output.write_at(head.tag_offset, utilities::b64e(tag));
  output.commit();
}

Decryption decrypt_file(const fs::path& input_path, const fs::path& output_path,
                        const keymanager::CipherKey& master_key) {
  ensure_started();
  std::optional<file_io::FileReplacement> output;
  try {
    return stream_decryption(input_path, master_key,
                             {.open = [&] { output.emplace(output_path); },
                              .write = [&](ByteView plain) {
                                output->write({reinterpret_cast<const char*>(plain.data()), plain.size()});
                              },
                              .commit = [&] { output->commit(); }});
  } catch (const std::exception&) {
    return {};  // the in-memory path gives the exact failure, in its order
  }
}

std::optional<Bytes> decrypt_to_memory(const fs::path& input_path, const keymanager::CipherKey& master_key) {
  ensure_started();
  Bytes plain;
  try {
    // The pipeline's buffers are larger than a small package held whole.
    if (fs::file_size(input_path) < kSmallPackageSize) return std::nullopt;
    const Decryption decryption = stream_decryption(
        input_path, master_key,
        {.open = [&] { plain.reserve(base64::max_decoded_size(static_cast<std::size_t>(fs::file_size(input_path)))); },
         .write = [&](ByteView piece) { plain.insert(plain.end(), piece.begin(), piece.end()); },
         .commit = [] {}});
    if (decryption.status == Decryption::Status::decrypted) return plain;
  } catch (const std::exception&) {
  }
  // Nothing of an unverified plaintext is kept.
  OPENSSL_cleanse(plain.data(), plain.size());
  return std::nullopt;
}

}  // namespace cofferly::package_stream
