#include "package_stream.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "cofferly/errors.hpp"
#include "aes_gcm.hpp"
#include "base64.hpp"
#include "buffer_allocator.hpp"
#include "json_stream.hpp"
#include "package_object.hpp"
#include "package_reader.hpp"
#include "page_prefault.hpp"
#include "pipeline.hpp"
#include "spool_file.hpp"
#include "cofferly/encryption.hpp"
#include "file_io.hpp"
#include "json_text.hpp"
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
// Decrypting into memory, the pieces in flight come on top of the whole
// plaintext: smaller pieces keep the peak near the plaintext's size.
constexpr std::size_t kInMemoryPiece = std::size_t{2} << 20;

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

// The package text in pieces, with room before each piece for the bytes of
// a token that the piece before cut off.
constexpr std::size_t kCarryRoom = json_stream::Reader::kMaxCarry;

struct DecryptionSlot {
  explicit DecryptionSlot(std::size_t piece_size)
      : text(kCarryRoom + piece_size), plain(kCarryRoom + piece_size) {}
  TextBuffer text;
  std::size_t end = 0;  // bytes read fill text[kCarryRoom, end)
  Buffer plain;         // decoded bytes never outnumber the text's
  std::size_t plain_size = 0;
  bool last = false;    // no piece follows
};

// The plaintext file, written as the plaintext comes. Creating or writing
// it may fail (a missing directory, a full disk); that failure waits until
// the plaintext verified, since in memory the output comes after that.
class PlaintextOutput {
 public:
  explicit PlaintextOutput(fs::path path) : path_(std::move(path)) {}

  void write(std::string_view bytes) {
    if (failure_ || bytes.empty()) return;
    try {
      if (!file_) file_.emplace(path_);
      file_->write(bytes);
    } catch (const std::exception&) {
      failure_ = std::current_exception();
      file_.reset();
    }
  }

  void commit() {
    if (failure_) std::rethrow_exception(failure_);
    if (!file_) file_.emplace(path_);
    file_->commit();
  }

 private:
  fs::path path_;
  std::optional<file_io::FileReplacement> file_;
  std::exception_ptr failure_;
};

// Where the plaintext goes as it is decrypted: `start` before each reading
// of the text (a second reading starts over), then `write` piece by piece.
struct PlaintextSink {
  std::function<void()> start;
  std::function<void(std::string_view)> write;
};

using ReadInto = std::function<std::size_t(void*, std::size_t)>;

struct Reading {
  const fs::path& input_path;   // named in the failures
  std::size_t piece_size;
  detail::SpoolFile* spool;     // gets every byte read, when given
  bool stop_when_decrypted;     // once the decrypted member has ended
};

// One reading of the package text through the JSON stream into `package`;
// reading, checking and decrypting, and writing overlap.
void read_package_text(const ReadInto& read_into, const Reading& reading, detail::PackageReader& package,
                       const PlaintextSink& sink) {
  json_stream::Reader json(package);
  std::string carry;
  std::vector<DecryptionSlot> slots;
  for (int i = 0; i < 3; ++i) slots.emplace_back(reading.piece_size);
  detail::run_pipeline<DecryptionSlot>(
      slots, {.read =
                  [&](DecryptionSlot& slot) {
                    std::size_t count = read_into(slot.text.data() + kCarryRoom, reading.piece_size);
                    slot.end = kCarryRoom + count;
                    slot.last = count < reading.piece_size;
                  },
              .transform =
                  [&](DecryptionSlot& slot) {
                    char* begin = slot.text.data() + kCarryRoom - carry.size();
                    std::copy(carry.begin(), carry.end(), begin);
                    std::string_view text(begin, static_cast<std::size_t>(slot.text.data() + slot.end - begin));
                    package.start_piece(slot.plain.data());
                    std::size_t taken = 0;
                    try {
                      taken = json.read(text, slot.last);
                    } catch (const FormatError& error) {
                      throw detail::unreadable_package(reading.input_path, error);
                    }
                    carry.assign(text.substr(taken));
                    slot.plain_size = package.piece_plaintext();
                    if (reading.stop_when_decrypted && package.decrypted_member_complete()) slot.last = true;
                    return true;
                  },
              .write =
                  [&](DecryptionSlot& slot) {
                    if (reading.spool) reading.spool->append({slot.text.data() + kCarryRoom, slot.end - kCarryRoom});
                    sink.write({reinterpret_cast<const char*>(slot.plain.data()), slot.plain_size});
                  }});
}

ReadInto reader_of(file_io::InputFile& file) {
  return [&file](void* buffer, std::size_t size) { return file.read_full(buffer, size); };
}

ReadInto reader_of(detail::SpoolFile& spool) {
  return [&spool](void* buffer, std::size_t size) { return spool.read_full(buffer, size); };
}

struct EncryptionSlot {
  Buffer plain = Buffer(kPlainChunk);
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

namespace {

// The decryption of a whole package text. `failure` holds what decrypting
// the loaded package in memory would throw; a failure to read or load the
// text is thrown at once, as loading it would throw it.
struct TextDecryption {
  std::uint64_t plaintext_size = 0;
  std::exception_ptr failure;
};

TextDecryption decrypt_package_text(const fs::path& input_path, const keymanager::CipherKey& master_key,
                                    std::size_t piece_size, const PlaintextSink& sink) {
  file_io::InputFile input(input_path);
  std::optional<detail::SpoolFile> spool;
  if (auto size = input.regular_file_size()) {
    piece_size = static_cast<std::size_t>(std::clamp<std::uint64_t>(*size + 1, 1, piece_size));
  } else {
    spool.emplace();
  }

  detail::PackageReader package(master_key, std::nullopt);
  sink.start();
  read_package_text(reader_of(input), {input_path, piece_size, spool ? &*spool : nullptr, false}, package, sink);
  // Whatever decrypting the loaded package would fail at, the cipher's
  // refusal to start included, is a failure of the decryption.
  try {
    package.check();
  } catch (const std::exception&) {
    return {0, std::current_exception()};
  }

  // The "ciphertext" that counts came before its nonce, or was not the first:
  // read the text again, from the file or from the spool.
  detail::PackageReader* decrypted = &package;
  std::optional<detail::PackageReader> again;
  if (auto target = package.second_reading()) {
    sink.start();
    again.emplace(master_key, std::move(target));
    Reading reading{input_path, piece_size, nullptr, true};
    if (spool) {
      read_package_text(reader_of(*spool), reading, *again, sink);
    } else {
      file_io::InputFile reopened(input_path);
      read_package_text(reader_of(reopened), reading, *again, sink);
    }
    if (!again->decrypted_member_complete()) {
      throw std::runtime_error("cannot read package \"" + input_path.string() +
                               "\": the file changed while it was read");
    }
    decrypted = &*again;
  }
  try {
    decrypted->verify(package.tag());
  } catch (const AuthenticationError&) {
    return {0, std::current_exception()};
  }
  return {decrypted->plaintext_size(), nullptr};
}

std::string message_of(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  }
}

}  // namespace

Decryption decrypt_file(const fs::path& input_path, const fs::path& output_path, const keymanager::CipherKey& master_key,
                        std::size_t piece_size) {
  ensure_started();
  std::unique_ptr<PlaintextOutput> output;
  const TextDecryption decryption = decrypt_package_text(
      input_path, master_key, piece_size,
      {.start = [&] { output = std::make_unique<PlaintextOutput>(output_path); },
       .write = [&](std::string_view bytes) { output->write(bytes); }});
  if (decryption.failure) return {0, message_of(decryption.failure)};
  output->commit();
  return {decryption.plaintext_size, std::nullopt};
}

std::optional<Bytes> decrypt_to_memory(const fs::path& input_path, const keymanager::CipherKey& master_key) {
  ensure_started();
  // Held whole, a small package takes less than the pieces in flight; what
  // is not a regular file is read whole as well.
  std::error_code error;
  const std::uintmax_t size = fs::file_size(input_path, error);
  if (error || size < kSmallPackageSize) return std::nullopt;
  // The plaintext is at most what the package's base64 text decodes to: one
  // allocation, no regrowth.
  Bytes plain;
  plain.reserve(base64::max_decoded_size(static_cast<std::size_t>(size)));
  const detail::PagePrefault prefault(plain.data(), plain.capacity());
  const TextDecryption decryption =
      decrypt_package_text(input_path, master_key, kInMemoryPiece,
                           {.start = [&] { plain.clear(); },
                            .write = [&](std::string_view bytes) { plain.insert(plain.end(), bytes.begin(), bytes.end()); }});
  if (decryption.failure) {
    // Nothing of an unverified plaintext is kept.
    OPENSSL_cleanse(plain.data(), plain.size());
    std::rethrow_exception(decryption.failure);
  }
  return plain;
}

}  // namespace cofferly::package_stream
