#include "package_stream.hpp"

#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>

#include "aes_gcm.hpp"
#include "base64.hpp"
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

using TextBuffer = std::vector<char, BufferAllocator<char>>;

// The package text up to the opening quote of the ciphertext, exactly as the
// in-memory writer lays it out, with a placeholder for the tag.
struct PackageHead {
  std::string text;
  std::size_t tag_offset;
};

PackageHead package_head(ByteView nonce) {
  Json head = Json::object();
  head["version"] = 1;
  head["cipher"] = "AES-GCM";
  head["nonce"] = utilities::b64e(nonce);
  head["tag"] = std::string(base64::encoded_size(detail::kGcmTagSize), 'A');
  head["ciphertext"] = "";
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

// Decrypts one piece of decoded ciphertext in place and writes it out.
void decrypt_and_write(detail::AesGcm& cipher, Bytes& plain, std::size_t size,
                       file_io::FileReplacement& output, std::uint64_t& total) {
  cipher.update({plain.data(), size}, plain.data());
  output.write({reinterpret_cast<const char*>(plain.data()), size});
  total += size;
}

Decryption stream_decryption(const fs::path& input_path, const fs::path& output_path, ByteView master_key) {
  file_io::InputFile input(input_path);
  // Room for up to three characters carried over from the previous piece.
  constexpr std::size_t kCarryRoom = 4;
  TextBuffer text(kCarryRoom + kTextChunk);
  std::size_t filled = input.read_full(text.data(), text.size());
  auto head = HeadScanner({text.data(), filled}).scan();
  if (!head) return {};

  Bytes nonce = utilities::b64d(head->nonce);
  Bytes tag = utilities::b64d(head->tag);
  detail::AesGcm cipher(master_key, nonce, detail::AesGcm::Direction::decrypt);
  file_io::FileReplacement output(output_path);
  Bytes plain(base64::max_decoded_size(text.size()));
  std::uint64_t total = 0;

  std::size_t start = head->ciphertext_offset;
  for (;;) {
    std::string_view piece(text.data() + start, filled - start);
    std::size_t quote = piece.find('"');
    std::string_view body = piece.substr(0, quote);
    std::size_t consumed = base64::decode_whole_groups(body, plain.data());
    decrypt_and_write(cipher, plain, consumed / 4 * 3, output, total);
    std::string_view rest = body.substr(consumed);

    if (quote != std::string_view::npos) {
      // The last group, padded or short, decoded by the full rules.
      if (rest.size() > 4) return {};
      std::size_t last = base64::decode_into(rest, plain.data());
      decrypt_and_write(cipher, plain, last, output, total);
      // After the ciphertext: the closing brace and white space, nothing more.
      std::string_view after = piece.substr(quote + 1);
      bool closed = false;
      for (;;) {
        for (char c : after) {
          if (c == '}' && !closed) {
            closed = true;
          } else if (!is_json_space(c)) {
            return {};
          }
        }
        std::size_t count = input.read_full(text.data(), text.size());
        if (count == 0) break;
        after = std::string_view(text.data(), count);
      }
      if (!closed) return {};
      break;
    }

    if (rest.size() >= 4) return {};  // something other than base64 in the text
    if (filled < text.size()) return {};  // the file ends inside the ciphertext
    std::copy(rest.begin(), rest.end(), text.begin());
    start = 0;
    filled = rest.size() + input.read_full(text.data() + rest.size(), text.size() - rest.size());
  }

  try {
    cipher.finish_decryption(tag);
  } catch (const std::runtime_error& error) {
    return {Decryption::Status::authentication_failed, 0, error.what()};
  }
  output.commit();
  return {Decryption::Status::decrypted, total, {}};
}

}  // namespace

void encrypt_file(const fs::path& input_path, const fs::path& output_path, ByteView master_key) {
  ensure_started();
  file_io::InputFile input(input_path);
  Bytes nonce = detail::random_bytes(encryption::kNonceSizeInBytes);
  detail::AesGcm cipher(master_key, nonce, detail::AesGcm::Direction::encrypt);
  PackageHead head = package_head(nonce);

  file_io::FileReplacement output(output_path);
  output.write(head.text);
  Bytes plain(kPlainChunk);
  TextBuffer text(kTextChunk);
  for (;;) {
    std::size_t count = input.read_full(plain.data(), plain.size());
    cipher.update({plain.data(), count}, plain.data());
    base64::encode_into({plain.data(), count}, text.data());
    output.write({text.data(), base64::encoded_size(count)});
    if (count < plain.size()) break;
  }
  output.write("\"}");
  detail::GcmTag tag = cipher.finish_encryption();
  output.write_at(head.tag_offset, utilities::b64e(tag));
  output.commit();
}

Decryption decrypt_file(const fs::path& input_path, const fs::path& output_path, ByteView master_key) {
  ensure_started();
  try {
    return stream_decryption(input_path, output_path, master_key);
  } catch (const std::exception&) {
    return {};  // the in-memory path gives the exact failure, in its order
  }
}

}  // namespace cofferly::package_stream
