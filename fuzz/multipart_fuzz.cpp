// The multipart reader fed a body cut into pieces must read what it reads
// from the whole body in one piece: the same parts, or the same refusal.
//
// Input: one byte n, then n piece sizes of two bytes each (little endian,
// 1 to 4096, used in turn), then a Content-Type value up to a line feed,
// then the body.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "multipart_reader.hpp"

namespace {

using cofferly_serving::main::MalformedBody;
using cofferly_serving::main::multipart_boundary;
using cofferly_serving::main::MultipartReader;
using cofferly_serving::main::parse_multipart;
using cofferly_serving::main::Part;
using cofferly_serving::main::PartHeaders;

// The first byte is taken modulo 17, giving 0 to 16 sizes; byte 40 gives 40 % 17 = 6.
constexpr std::size_t kMaxPieceSizes = 16;

// All fields but the sizes are views into the fuzzer's buffer, valid only during one call.
struct Input {
  std::vector<std::size_t> piece_sizes;
  std::string_view content_type;
  std::string_view body;
};

// Nothing for an empty input, one too short for its declared sizes, or one with no line feed.
std::optional<Input> split_input(std::string_view data) {
  if (data.empty()) return std::nullopt;
  Input input;
  const std::size_t count = static_cast<unsigned char>(data[0]) % (kMaxPieceSizes + 1);
  data.remove_prefix(1);
  if (data.size() < 2 * count) return std::nullopt;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned low = static_cast<unsigned char>(data[2 * i]), high = static_cast<unsigned char>(data[2 * i + 1]);
    // Low byte 16 and high byte 1 give 16 | 256 = 272, then 273; sizes always fall in 1 to 4096.
    input.piece_sizes.push_back(1 + (low | high << 8) % 4096);
  }
  data.remove_prefix(2 * count);
  const auto line_end = data.find('\n');
  if (line_end == std::string_view::npos) return std::nullopt;
  input.content_type = data.substr(0, line_end);
  input.body = data.substr(line_end + 1);
  // With no sizes, one size larger than the body feeds it whole and keeps the modulo in
  // parse_in_pieces from dividing by zero.
  if (input.piece_sizes.empty()) input.piece_sizes.push_back(input.body.size() + 1);
  return input;
}

// The reference result; a MalformedBody becomes nullopt so a refusal compares equal to a refusal,
// while other exceptions still crash the fuzzer.
std::optional<std::vector<Part>> parse_whole(std::string_view body, const std::string& boundary) {
  try {
    return parse_multipart(body, boundary);
  } catch (const MalformedBody&) {
    return std::nullopt;
  }
}

// Rebuilds the parts from the reader's callbacks; check aborts when they come out of order: a
// begin inside a part, data outside one or empty, an end with no begin.
std::optional<std::vector<Part>> parse_in_pieces(const Input& input, const std::string& boundary) {
  std::vector<Part> parts;
  bool in_part = false;
  const auto check = [](bool holds) {
    if (!holds) std::abort();
  };
  MultipartReader reader(boundary, {.part_begin =
                                        [&](const PartHeaders& headers) {
                                          check(!in_part);
                                          in_part = true;
                                          parts.push_back({headers, {}});
                                        },
                                    .part_data =
                                        [&](std::string_view data) {
                                          check(in_part && !data.empty());
                                          parts.back().data.append(data);
                                        },
                                    .part_end =
                                        [&] {
                                          check(in_part);
                                          in_part = false;
                                        }});
  try {
    std::string_view rest = input.body;
    for (std::size_t i = 0; !rest.empty(); ++i) {
      // Sizes are used in turn: sizes {3, 5} on a 10-byte body give pieces 3, 5 and 2.
      const std::size_t size = std::min(rest.size(), input.piece_sizes[i % input.piece_sizes.size()]);
      reader.feed(rest.substr(0, size));
      rest.remove_prefix(size);
    }
    reader.finish();
  } catch (const MalformedBody&) {
    return std::nullopt;
  }
  // After a successful finish, the reader must report done with no part left open.
  check(reader.done() && !in_part);
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = split_input({reinterpret_cast<const char*>(data), size});
  if (!input) return 0;
  // Inputs whose Content-Type yields no boundary are skipped, not compared.
  const auto boundary = multipart_boundary(input->content_type);
  if (!boundary) return 0;
  // Any difference in parts, headers, data, or in whether a side refused, aborts, which the fuzzer
  // reports as a crash.
  if (parse_whole(input->body, *boundary) != parse_in_pieces(*input, *boundary)) std::abort();
  return 0;
}
