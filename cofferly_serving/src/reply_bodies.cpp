// Reply bodies handed out in pieces.

#include "reply_bodies.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "package_sealer.hpp"

namespace cofferly_serving::main {
namespace {

// 3 MiB of bytes is 4 MiB of base64.
constexpr std::size_t kBytesPerPiece = std::size_t{3} << 20;

// Hands out its bytes in slices of at most kBytesPerPiece, counting progress in sent_. Once
// everything is sent, `bytes_.size() - sent_` is 0, so every later call returns an empty view. For
// example, 7 MiB comes out as 3, 3 and 1 MiB, then as empty pieces.
class BytesBody : public ReplyBody {
 public:
  explicit BytesBody(Bytes bytes) : bytes_(std::move(bytes)) {}

  std::uint64_t size() const override { return bytes_.size(); }

  std::string_view next_piece() override {
    const std::size_t size = std::min(kBytesPerPiece, bytes_.size() - sent_);
    // The view points into bytes_, so it stays valid only while this body lives.
    const std::string_view piece(reinterpret_cast<const char*>(bytes_.data()) + sent_, size);
    sent_ += size;
    return piece;
  }

 private:
  Bytes bytes_;
  std::size_t sent_ = 0;
};

class PackageBody : public ReplyBody {
 public:
  PackageBody(std::string head, MappedBuffer ciphertext, std::string tail)
      : head_(std::move(head)), ciphertext_(std::move(ciphertext)), tail_(std::move(tail)) {}

  // The total is exact because every ciphertext piece except the last covers a multiple of three
  // bytes. Those pieces carry no base64 padding, so they join into the one base64 text of the
  // whole ciphertext.
  std::uint64_t size() const override {
    return head_.size() + cofferly::encryption::base64_size(ciphertext_.bytes().size()) + tail_.size();
  }

  // Pieces come in a fixed order: head, then one encoded piece per call, then tail, then empty
  // views forever. An empty ciphertext goes straight from head to tail on the second call.
  std::string_view next_piece() override {
    switch (step_) {
      case Step::head:
        step_ = Step::ciphertext;
        return head_;
      case Step::ciphertext:
        if (encoded_ < ciphertext_.bytes().size()) return encode_next();
        step_ = Step::done;
        return tail_;
      case Step::done:
        return {};
    }
    return {};
  }

 private:
  enum class Step { head, ciphertext, done };

  // Two texts in turn: one is sent while the next is encoded.
  std::string_view encode_next() {
    // Takes the next slice of at most kBytesPerPiece bytes. The last slice is shorter, e.g. 1 MiB
    // of a 7 MiB ciphertext.
    const auto bytes = ciphertext_.bytes().subspan(encoded_, std::min(kBytesPerPiece, ciphertext_.bytes().size() - encoded_));
    // `pieces_ % 2` picks buffers 0, 1, 0, 1 and so on, so a returned view is overwritten only by
    // the encoding of the piece after next. With one buffer, encoding would overwrite the text
    // still being sent.
    std::string& text = texts_[pieces_++ % 2];
    text.resize(cofferly::encryption::base64_size(bytes.size()));
    cofferly::encryption::write_base64(bytes, text.data());
    // The cursor advances by the bytes encoded, not by the text's length; next_piece compares this
    // cursor with the ciphertext size.
    encoded_ += bytes.size();
    return text;
  }

  std::string head_;
  MappedBuffer ciphertext_;
  std::string tail_;
  Step step_ = Step::head;
  std::size_t encoded_ = 0;
  std::size_t pieces_ = 0;
  std::array<std::string, 2> texts_;
};

}  // namespace

// The factories hide both body types behind the ReplyBody interface; callers see only size() and
// next_piece().
std::unique_ptr<ReplyBody> bytes_body(Bytes bytes) { return std::make_unique<BytesBody>(std::move(bytes)); }

std::unique_ptr<ReplyBody> package_body(std::string head, MappedBuffer ciphertext, std::string tail) {
  return std::make_unique<PackageBody>(std::move(head), std::move(ciphertext), std::move(tail));
}

}  // namespace cofferly_serving::main
