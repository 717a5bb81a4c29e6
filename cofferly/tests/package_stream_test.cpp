/*
 * Checks the streaming encrypt_file and decrypt_file against FileEncryptor's in-memory package
 * functions. Round trips at sizes around the 3 MiB piece boundary show that each side reads what
 * the other writes. Package texts built from the base64 members of one real package go through
 * compare_decryptions, which runs both decryption paths for one piece size, from a file or a pipe,
 * and their outcomes must match. Those texts are valid layouts, hand-made faults, cut prefixes and
 * seeded random mutations. The remaining tests fix the order of failures and what they leave on
 * disk: a wrong key, an unwritable output, a file-size limit, a missing input, a wrong key length
 * and encryption in place.
 */
#include "cofferly/errors.hpp"
#include "package_stream.hpp"

#include <sys/resource.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cofferly/encryption.hpp"
#include "file_io.hpp"
#include "json_text.hpp"
#include "package_differential.hpp"
#include "test_support.hpp"

namespace cofferly::package_stream {
namespace {

using cofferly_testing::compare_decryptions;
using cofferly_testing::Comparison;
using cofferly_testing::describe;
using cofferly_testing::Outcome;
using encryption::FileEncryptor;
using ::testing::HasSubstr;

// Fixed 32-byte key. Faults use pattern_bytes(32, 12) as a different key and 20 bytes as a key of
// the wrong length.
const Bytes kKey = coretest::pattern_bytes(32, 11);

// The streams with the key handed over as the commands hand it.
void encrypt_file(const std::filesystem::path& input, const std::filesystem::path& output, const Bytes& key) {
  // The raw bytes are copied into SecretBytes and wrapped in a CipherKey. A key of the wrong
  // length is refused here with KeyMaterialError before anything is written, as the last
  // encryption tests check.
  package_stream::encrypt_file(input, output, keymanager::CipherKey(SecretBytes(key.begin(), key.end())));
}
// A wrong key comes back in Decryption::failure rather than as an exception, while format and file
// errors are thrown, as the failure tests show.
Decryption decrypt_file(const std::filesystem::path& input, const std::filesystem::path& output, const Bytes& key,
                        std::size_t piece_size = kDecryptionPiece) {
  return package_stream::decrypt_file(input, output, keymanager::CipherKey(SecretBytes(key.begin(), key.end())),
                                      piece_size);
}

// Sizes around the 3 MiB pieces the stream works in, and the small ones:
// the head shifts the base64 text against the pieces, so groups are cut.
class StreamRoundTrip : public ::testing::TestWithParam<std::size_t> {};

TEST_P(StreamRoundTrip, WritesWhatTheInMemoryPathReadsAndReadsWhatItWrites) {
  coretest::TempDir dir;
  Bytes plaintext = coretest::pattern_bytes(GetParam(), 3);
  coretest::write_file(dir / "plain", coretest::text_of(plaintext));

  // Streamed encryption is read back by the in-memory path, and the file must match byte for byte
  // the compact text of the package it loads to.
  encrypt_file(dir / "plain", dir / "streamed.enc", kKey);
  Json package = FileEncryptor::load_package_from_file(dir / "streamed.enc");
  EXPECT_EQ(FileEncryptor::decrypt_package_to_memory(package, kKey), plaintext);
  EXPECT_EQ(coretest::read_file(dir / "streamed.enc"), json_text::compact(package));

  // The other direction: the in-memory encryptor writes, and the stream decrypts.
  FileEncryptor::encrypt_file_to_package(std::filesystem::path(dir / "plain"),
                                         (dir / "memory.enc").string(), kKey);
  Decryption result = decrypt_file(dir / "memory.enc", dir / "out", kKey);
  // No failure means the tag was accepted, and plaintext_size must count every byte written.
  EXPECT_EQ(result.failure, std::nullopt);
  EXPECT_EQ(result.plaintext_size, plaintext.size());
  EXPECT_EQ(coretest::read_file(dir / "out"), coretest::text_of(plaintext));
}

// Base64 turns each 3 bytes into 4 characters. 0 to 3 and 47, 48, 49 sit on and around whole
// groups, 3 MiB ± 1 sits on the piece size, and 7 MiB + 5 spans three pieces with a partial last
// group.
INSTANTIATE_TEST_SUITE_P(Sizes, StreamRoundTrip,
                         ::testing::Values(0, 1, 2, 3, 47, 48, 49, 1000, (3u << 20) - 1, 3u << 20,
                                           (3u << 20) + 1, (7u << 20) + 5));

// The base64 members of a real package, and package texts laid out from them.
struct Members {
  std::string nonce, tag, ciphertext;
};

// Runs the in-memory encryptor on patterned plaintext with no output path and keeps the three
// base64 members. The same size and seed give the same plaintext, which is what the tests compare
// against.
Members encrypt_members(std::size_t plaintext_size, unsigned seed) {
  std::istringstream input(coretest::text_of(coretest::pattern_bytes(plaintext_size, seed)));
  Json package = FileEncryptor::encrypt_file_to_package(input, std::nullopt, kKey);
  return {package["nonce"], package["tag"], package["ciphertext"]};
}

// Adds quotes without escaping, so it is only used on base64 text or text already written as JSON.
std::string string_value(std::string_view text) { return "\"" + std::string(text) + "\""; }

// version 1 and cipher "AES-GCM" come first, then nonce, tag and ciphertext, with ": " and ", "
// between them.
std::string compact(const Members& m) {
  return R"({"version": 1, "cipher": "AES-GCM", "nonce": )" + string_value(m.nonce) + R"(, "tag": )" +
         string_value(m.tag) + R"(, "ciphertext": )" + string_value(m.ciphertext) + "}";
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement is never scanned again. Replacing
  // "/" with "\\/" thus puts one backslash before each slash.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Base64 text broken every `width` characters by `separator`.
std::string wrapped(std::string_view text, std::size_t width, std::string_view separator) {
  std::string out;
  // For example 10 characters at width 4 give "abcd", separator, "efgh", separator, "ij": no
  // separator at either end.
  for (std::size_t at = 0; at < text.size(); at += width) {
    if (at > 0) out += separator;
    out += text.substr(at, width);
  }
  return out;
}

// `text` with `insert` placed before the last character of the ciphertext.
std::string in_last_group(const Members& m, std::string_view insert) {
  Members changed = m;
  // Inserting before the last character puts the bytes inside the final 4-character group and
  // still inside the JSON string.
  changed.ciphertext.insert(changed.ciphertext.size() - 1, insert);
  return compact(changed);
}

// Base64 text without its padding and with data characters added up to one
// more than a whole number of groups.
std::string one_too_many(std::string text) {
  while (text.ends_with('=')) text.pop_back();
  // The padding goes first, then at least one 'A' is added. A 24-character nonce ending in "=="
  // drops to 22 and grows to 25, and a length of 4k + 1 cannot be decoded.
  do text += 'A';
  while (text.size() % 4 != 1);
  return text;
}

// nested(3) is "[[[]]]". Depth 500 is among the valid layouts and depth 600 among the faults, so
// the reader's limit lies between.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct Layout {
  const char* name;
  std::string text;
};

// Package texts in every layout the JSON reader accepts; each decrypts to
// the plaintext of `m`.
std::vector<Layout> valid_layouts(const Members& m) {
  const std::string n = string_value(m.nonce), t = string_value(m.tag), c = string_value(m.ciphertext);
  Members wrapped_members = m;
  wrapped_members.ciphertext = wrapped(m.ciphertext, 76, "\\n");
  // JSON escapes that decode to the same characters, so the base64 must be read after unescaping.
  Members escaped = {replace_all(m.nonce, "/", "\\/"), replace_all(m.tag, "/", "\\/"),
                     replace_all(replace_all(m.ciphertext, "/", "\\/"), "A", "\\u0041")};
  Members skipped = m;  // b64d skips what is not base64, escaped or not
  // Every 7 characters: a space, an escaped tab, a raw and an escaped multi-byte character, a raw
  // carriage return and an escaped one.
  skipped.ciphertext = wrapped(m.ciphertext, 7, " \\t\xc3\xa9\\u00e9\r\\r");
  // A raw carriage return inside a JSON string is not valid JSON, so only its escaped form stays.
  skipped.ciphertext = replace_all(skipped.ciphertext, "\r", "");
  std::vector<Layout> layouts = {
      {"compact, as the writer lays it out", compact(m)},
      {"indented", json_text::indented(Json::parse(compact(m)))},
      {"members reordered, ciphertext first", R"({"ciphertext": )" + c + R"(, "tag": )" + t +
                                                  R"(, "nonce": )" + n + "}"},
      {"nonce last, white space of every kind",
       "\r\n\t{ \"tag\"\t:" + t + " ,\n\n  \"ciphertext\" :" + c + ",\"version\":1,\r\n\"nonce\": " + n + " }\n "},
      {"base64 wrapped every 76 characters by \\n escapes", compact(wrapped_members)},
      {"escapes in the base64: \\/ and \\u0041", compact(escaped)},
      {"characters b64d skips, raw and escaped", compact(skipped)},
      {"members of every other kind around them",
       R"({"x": {"a": [1, -2.5e+3, 0.0, 1E-2, true, false, null, "\ud83d\ude00 é \"\\"]}, "nonce": )" + n +
           R"(, "": [], "tag": )" + t + R"(, "ciphertext": )" + c + R"(, "cipher": {}, "z": )" + nested(500) +
           "}"},
      {"repeated members, the last counts",
       R"({"nonce": "AAAA", "ciphertext": "not base64!", "tag": 1, "nonce": )" + n + R"(, "ciphertext": )" + c +
           R"(, "tag": )" + t + "}"},
      {"the nonce repeated unchanged after the ciphertext", compact(m).insert(compact(m).size() - 1,
                                                                                  ", \"nonce\": " + n)},
      {"a wrong nonce first, the right one after the ciphertext",
       R"({"nonce": "AAAAAAAAAAAAAAAAAAAAAA==", "tag": )" + t + R"(, "ciphertext": )" + c + R"(, "nonce": )" +
           n + "}"},
  };
  // Only after padding can a whole group be appended without changing the data, so this layout
  // only exists when the ciphertext ends with '='.
  if (m.ciphertext.ends_with('=')) {
    layouts.push_back({"text after the padding is ignored", compact({m.nonce, m.tag, m.ciphertext + "QUJD"})});
  }
  return layouts;
}

struct Fault {
  const char* name;
  std::string text;
  // Most faults change only the text; the last three change the key.
  Bytes key = kKey;
};

std::vector<Fault> faults(const Members& m) {
  const std::string good = compact(m);
  const std::string n = string_value(m.nonce), t = string_value(m.tag), c = string_value(m.ciphertext);
  auto with = [&](std::string nonce, std::string tag, std::string ciphertext) {
    return R"({"nonce": )" + nonce + R"(, "tag": )" + tag + R"(, "ciphertext": )" + ciphertext + "}";
  };
  Members altered = m;
  // Swaps one base64 letter for another, so the text still decodes but the tag check must fail.
  // This needs a ciphertext longer than 10 characters; 200 plaintext bytes give far more.
  altered.ciphertext[10] = altered.ciphertext[10] == 'A' ? 'B' : 'A';
  return {
      // The five that the command line once decrypted.
      {"a raw line feed in the last base64 group", in_last_group(m, "\n")},
      {"a raw tab in the last base64 group", in_last_group(m, "\t")},
      {"a raw NUL in the last base64 group", in_last_group(m, std::string(1, '\0'))},
      {"a byte that is not UTF-8 in the last base64 group", in_last_group(m, "\xff")},
      {"an escaped closing quote: the string never ends", good.substr(0, good.size() - 2) + "\\\"}"},
      {"a raw line feed after the last base64 group", good.substr(0, good.size() - 2) + "\n\"}"},
      {"a raw NUL after the last base64 group", good.substr(0, good.size() - 2) + std::string(1, '\0') + "\"}"},
      {"a byte that is not UTF-8 after the last base64 group", good.substr(0, good.size() - 2) + "\xff\"}"},
      // Not one JSON value.
      {"empty", ""},
      {"white space only", " \n\t "},
      {"a byte order mark", "\xef\xbb\xbf" + good},
      {"no closing brace", good.substr(0, good.size() - 1)},
      {"text after the package", good + " x"},
      {"a second value", good + "{}"},
      {"a trailing comma", good.substr(0, good.size() - 1) + ",}"},
      {"a bad escape", good.substr(0, good.size() - 1) + R"(, "x": "\x"})"},
      {"a short \\u escape", good.substr(0, good.size() - 1) + R"(, "x": "\u12G4"})"},
      {"an unpaired high surrogate", good.substr(0, good.size() - 1) + R"(, "x": "\ud800x"})"},
      {"a high surrogate before another escape", good.substr(0, good.size() - 1) + R"(, "x": "\ud800\n"})"},
      {"a lone low surrogate", good.substr(0, good.size() - 1) + R"(, "x": "\udc00"})"},
      {"a control character in a member name", "{\"no\nnce\": " + n + "}"},
      {"invalid UTF-8 in a member name", "{\"\xc3\x28\": 1}"},
      {"an overlong UTF-8 form in the ciphertext", in_last_group(m, "\xc0\xaf")},
      {"a cut UTF-8 sequence at the end", good.substr(0, good.size() - 2) + "\xe2\x82"},
      {"a literal cut short", good.substr(0, good.size() - 1) + R"(, "x": tru})"},
      {"a literal at the end", "nul"},
      {"a lone minus", good.substr(0, good.size() - 1) + R"(, "x": -})"},
      {"a fraction without digits", good.substr(0, good.size() - 1) + R"(, "x": 1.})"},
      {"an exponent without digits", good.substr(0, good.size() - 1) + R"(, "x": 1e+})"},
      {"a leading zero", good.substr(0, good.size() - 1) + R"(, "x": 01})"},
      {"nesting too deep", good.substr(0, good.size() - 1) + R"(, "x": )" + nested(600) + "}"},
      {"a name without a colon", R"({"nonce" )" + n + "}"},
      {"a name not in quotes", "{nonce: 1}"},
      {"an array without a comma", R"({"x": [1 2]})"},
      // JSON, but not a package that decrypts.
      {"a JSON array", "[1, 2]"},
      {"a JSON string", "\"text\""},
      {"a number", "42"},
      {"null", "null"},
      {"an empty object", "{}"},
      {"no nonce", R"({"tag": )" + t + R"(, "ciphertext": )" + c + "}"},
      {"no tag", R"({"nonce": )" + n + R"(, "ciphertext": )" + c + "}"},
      {"no ciphertext", R"({"nonce": )" + n + R"(, "tag": )" + t + "}"},
      {"a nonce that is a number", with("12", t, c)},
      {"a tag that is an object", with(n, R"({"a": "b"})", c)},
      {"a ciphertext that is an array", with(n, t, "[\"" + m.ciphertext + "\"]")},
      {"a ciphertext that is null", with(n, t, "null")},
      {"a nonce with one character too many", with(string_value(one_too_many(m.nonce)), t, c)},
      {"a tag without its padding", with(n, string_value(m.tag.substr(0, 22)), c)},
      {"a ciphertext with one character too many", with(n, t, string_value(one_too_many(m.ciphertext)))},
      {"an empty nonce", with("\"\"", t, c)},
      // A nonce of thousands of bytes the cipher cannot start with, after a
      // short one that it could: found by the fuzzer.
      {"a later nonce too long for the cipher",
       R"({"nonce": "AAAA", "ciphertext": )" + c + R"(, "tag": )" + t + R"(, "nonce": ")" +
           std::string(8000, 'Q') + R"("})"},
      {"a tag of 15 bytes", with(n, string_value(m.tag.substr(0, 20)), c)},
      {"a tag of 17 bytes", with(n, string_value(m.tag.substr(0, 20) + "AAAAAA=="), c)},
      {"an altered ciphertext", compact(altered)},
      {"a later ciphertext that is not base64 replaces a valid one",
       R"({"ciphertext": )" + c + R"(, "nonce": )" + n + R"(, "tag": )" + t + R"(, "ciphertext": "no base64!"})"},
      {"another key", good, coretest::pattern_bytes(32, 12)},
      {"a key of 20 bytes", good, coretest::pattern_bytes(20)},
      {"a key of 20 bytes and an empty nonce", with("\"\"", t, c), coretest::pattern_bytes(20)},
  };
}

// Outcomes are compared whole, and a mismatch prints both through describe.
void expect_same(const Comparison& comparison) {
  EXPECT_EQ(comparison.streamed, comparison.in_memory)
      << "streamed:  " << describe(comparison.streamed) << "\nin memory: " << describe(comparison.in_memory);
}

// Piece sizes from one byte (every token cut) to the default.
const std::size_t kPieceSizes[] = {1, 2, 3, 5, 7, 13, 64, 4096, kDecryptionPiece};

TEST(StreamDecryption, EveryLayoutDecryptsAsInMemoryFromFilesAndPipes) {
  coretest::TempDir dir;
  for (std::size_t plaintext_size : {0, 200, 5000}) {
    Members m = encrypt_members(plaintext_size, 5);
    std::string plaintext = coretest::text_of(coretest::pattern_bytes(plaintext_size, 5));
    for (const Layout& layout : valid_layouts(m)) {
      SCOPED_TRACE(std::string(layout.name) + ", " + std::to_string(plaintext_size) + " bytes");
      for (std::size_t piece : kPieceSizes) {
        // With pieces of 5, a 2600-character layout is skipped because 2500 < 2600; with pieces of
        // 7 it is run, since 3500 ≥ 2600.
        if (piece * 500 < layout.text.size()) continue;  // thousands of pieces add nothing but time
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        // The last argument selects a pipe instead of a file as the input.
        Comparison comparison = compare_decryptions(dir.path(), layout.text, kKey, piece, false);
        // The in-memory path must itself give the plaintext, so each layout is shown valid and not
        // merely failing the same way on both paths.
        EXPECT_EQ(comparison.in_memory, (Outcome{Outcome::Kind::plaintext, plaintext}));
        expect_same(comparison);
      }
      // Reading from a pipe is tried only with tiny pieces and the default size.
      for (std::size_t piece : {std::size_t{5}, kDecryptionPiece}) {
        SCOPED_TRACE("through a pipe, pieces of " + std::to_string(piece));
        expect_same(compare_decryptions(dir.path(), layout.text, kKey, piece, true));
      }
    }
  }
}

TEST(StreamDecryption, EveryFaultFailsAsInMemory) {
  coretest::TempDir dir;
  Members m = encrypt_members(200, 6);
  for (const Fault& fault : faults(m)) {
    SCOPED_TRACE(fault.name);
    for (std::size_t piece : kPieceSizes) {
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      Comparison comparison = compare_decryptions(dir.path(), fault.text, fault.key, piece, false);
      // The in-memory path must not decrypt, so each case really is a fault.
      EXPECT_NE(comparison.in_memory.kind, Outcome::Kind::plaintext);
      expect_same(comparison);
    }
    SCOPED_TRACE("through a pipe");
    expect_same(compare_decryptions(dir.path(), fault.text, fault.key, 3, true));
  }
}

TEST(StreamDecryption, EveryCutOfAPackageFailsAsInMemory) {
  coretest::TempDir dir;
  Members m = encrypt_members(100, 7);
  for (const Layout& layout : valid_layouts(m)) {
    SCOPED_TRACE(layout.name);
    // Every fifth prefix, from empty up to short of the whole text. Whatever either path makes of
    // a prefix, both must agree.
    for (std::size_t length = 0; length < layout.text.size(); length += 5) {
      SCOPED_TRACE("cut after " + std::to_string(length) + " bytes");
      expect_same(compare_decryptions(dir.path(), layout.text.substr(0, length), kKey, 13, false));
    }
  }
}

// Copies of real packages with bytes changed, inserted, removed or repeated,
// by a fixed seed: each must fare the same both ways.
TEST(StreamDecryption, MutatedPackagesFareAsInMemory) {
  coretest::TempDir dir;
  std::vector<std::string> seeds;
  for (const Layout& layout : valid_layouts(encrypt_members(40, 8))) {
    // Keeping only texts under 600 characters leaves out the deeply nested layout and keeps each
    // case quick.
    if (layout.text.size() < 600) seeds.push_back(layout.text);
  }
  // JSON punctuation, padding and slash, white space, base64 letters, a multi-byte character,
  // bytes that are not UTF-8, and a NUL. The NUL is appended on its own because construction from
  // a C string stops at NUL.
  static const std::string kBytes = std::string("\"\\{}[],:=/ \n\tAzu0\xc3\xa9\xff\x80") + '\0';
  // A fixed seed repeats the same 3000 cases, so the case number in a failure identifies it.
  std::mt19937 random(20240611);
  // Draws uniformly from [0, bound); bound must not be 0, which the non-empty seeds and the loop's
  // empty check ensure.
  auto below = [&](std::size_t bound) { return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random); };

  int decrypted = 0;
  const int kCases = 3000;
  for (int i = 0; i < kCases; ++i) {
    std::string text = seeds[below(seeds.size())];
    // One to three edits, stopping early if the text has been erased to nothing.
    for (std::size_t edits = 1 + below(3); edits > 0 && !text.empty(); --edits) {
      std::size_t at = below(text.size());
      switch (below(5)) {
        case 0: text[at] = kBytes[below(kBytes.size())]; break;
        case 1: text.insert(at, 1, kBytes[below(kBytes.size())]); break;
        case 2: text.erase(at, 1 + below(4)); break;
        // Copies up to 15 bytes from anywhere in the text, possibly none, to another place.
        case 3: text.insert(at, text.substr(below(text.size()), below(16))); break;
        // Flips one of the eight bits of the byte.
        case 4: text[at] = static_cast<char>(text[at] ^ (1 << below(8))); break;
      }
    }
    // Pieces small enough to cut tokens, large enough to keep the cases quick.
    const std::size_t pieces[] = {5, 7, 13, 64, kDecryptionPiece};
    std::size_t piece = pieces[below(std::size(pieces))];
    // About one case in ten reads through a pipe.
    bool through_pipe = below(10) == 0;
    Comparison comparison = compare_decryptions(dir.path(), text, kKey, piece, through_pipe);
    decrypted += comparison.in_memory.kind == Outcome::Kind::plaintext;
    // ASSERT stops at the first mismatch, and the message carries everything needed to replay that
    // case.
    ASSERT_EQ(comparison.streamed, comparison.in_memory)
        << "case " << i << ", pieces of " << piece << (through_pipe ? ", through a pipe" : "") << "\ntext: "
        << ::testing::PrintToString(text) << "\nstreamed:  " << describe(comparison.streamed)
        << "\nin memory: " << describe(comparison.in_memory);
  }
  // The mutations must leave some packages whole, or the success path goes untried.
  EXPECT_GT(decrypted, kCases / 50);
}

// Several pieces of the default size, each layout, from a file and a pipe:
// the second reading (from the file again, or from the spool) included.
TEST(StreamDecryption, LargePackagesRoundTripInEveryLayout) {
  coretest::TempDir dir;
  // 9 × 2^20 + 7 leaves 1 byte over a multiple of 3, so the ciphertext ends with a padded group.
  const std::size_t size = (9u << 20) + 7;
  Members m = encrypt_members(size, 9);
  const std::string plaintext = coretest::text_of(coretest::pattern_bytes(size, 9));
  const std::string n = string_value(m.nonce), t = string_value(m.tag);
  const Layout layouts[] = {
      {"compact", compact(m)},
      {"ciphertext first", R"({"ciphertext": )" + string_value(m.ciphertext) + R"(, "tag": )" + t + R"(, "nonce": )" + n + "}"},
      {"wrapped every 76 characters", compact({m.nonce, m.tag, wrapped(m.ciphertext, 76, "\\n")})},
  };
  for (const Layout& layout : layouts) {
    for (bool through_pipe : {false, true}) {
      SCOPED_TRACE(std::string(layout.name) + (through_pipe ? ", through a pipe" : ""));
      Comparison comparison = compare_decryptions(dir.path(), layout.text, kKey, kDecryptionPiece, through_pipe);
      // Comparing with == means a failure prints only describe(), not both multi-megabyte
      // outcomes.
      EXPECT_TRUE(comparison.streamed == (Outcome{Outcome::Kind::plaintext, plaintext}))
          << describe(comparison.streamed);
    }
  }
}

TEST(StreamDecryption, WrongKeyWritesNothing) {
  coretest::TempDir dir;
  coretest::write_file(dir / "plain", "secret weights");
  encrypt_file(dir / "plain", dir / "p.enc", kKey);
  coretest::write_file(dir / "out", "earlier");

  // The wrong key is reported as a failure, not thrown.
  Decryption result = decrypt_file(dir / "p.enc", dir / "out", coretest::pattern_bytes(32, 12));
  EXPECT_THAT(result.failure, ::testing::Optional(HasSubstr("authentication failed")));
  // The existing output keeps its content, and the exact set of entries shows that no other file
  // was left in the directory.
  EXPECT_EQ(coretest::read_file(dir / "out"), "earlier");
  EXPECT_EQ(dir.entries(), (std::set<std::string>{"out", "p.enc", "plain"}));
}

// The message file_io gives for an output it cannot write.
std::string output_failure(const std::function<void()>& write) {
  try {
    write();
  } catch (const std::exception& failure) {
    // Returns the exception's message, or a marker when the call succeeds.
    return failure.what();
  }
  return "(no failure)";
}

// An output that cannot be created or written fails only after the input
// and the decryption had their say, with the output's own message.
TEST(StreamDecryption, OutputFailuresComeLastWithTheirOwnMessage) {
  coretest::TempDir dir;
  coretest::write_file(dir / "plain", coretest::text_of(coretest::pattern_bytes(5000)));
  encrypt_file(dir / "plain", dir / "p.enc", kKey);
  coretest::write_file(dir / "bad.enc", coretest::read_file(dir / "p.enc") + "x");
  // Its parent directory does not exist, so this output can never be created.
  const auto missing = dir / "missing" / "out";

  // The input has text after its JSON value: the format error comes before any output failure.
  EXPECT_THAT([&] { decrypt_file(dir / "bad.enc", missing, kKey); },
              ::testing::ThrowsMessage<cofferly::FormatError>(HasSubstr("unexpected text after the JSON value")));
  // An authentication failure is also reported before the output is touched.
  EXPECT_THAT(decrypt_file(dir / "p.enc", missing, coretest::pattern_bytes(32, 12)).failure,
              ::testing::Optional(HasSubstr("authentication failed")));
  // Only a package that decrypts reaches the output, and then the FileError must carry exactly the
  // message file_io's replace_file gives for that path.
  EXPECT_THAT([&] { decrypt_file(dir / "p.enc", missing, kKey); },
              ::testing::ThrowsMessage<cofferly::FileError>(
                  output_failure([&] { file_io::replace_file(missing, "x"); })));
}

// A full disk, as a file-size limit: the write fails part way, nothing is
// retried, and nothing is left behind.
TEST(StreamDecryption, AFullDiskFailsWithTheWriteFailure) {
  coretest::TempDir dir;
  coretest::write_file(dir / "plain", coretest::text_of(coretest::pattern_bytes(100000)));
  encrypt_file(dir / "plain", dir / "p.enc", kKey);

  // Without ignoring SIGXFSZ, exceeding the limit would end the process instead of making the
  // write fail.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit previous{};
  getrlimit(RLIMIT_FSIZE, &previous);
  rlimit limited = previous;
  // Below both the 100000-byte plaintext and the 60000-byte reference write, so both must fail
  // part way.
  limited.rlim_cur = 50000;
  setrlimit(RLIMIT_FSIZE, &limited);
  std::string expected = output_failure([&] { file_io::replace_file(dir / "out", std::string(60000, 'x')); });
  // Pieces of 4096 let writing start well before the limit is reached.
  std::string streamed = output_failure([&] { decrypt_file(dir / "p.enc", dir / "out", kKey, 4096); });
  // With a wrong key the output is never written, so the limit does not change the authentication
  // failure.
  Decryption wrong_key = decrypt_file(dir / "p.enc", dir / "out", coretest::pattern_bytes(32, 12), 4096);
  // The limit is restored before any check, so later tests in the process run without it.
  setrlimit(RLIMIT_FSIZE, &previous);

  EXPECT_THAT(expected, HasSubstr("File too large"));
  EXPECT_EQ(streamed, expected);
  EXPECT_THAT(wrong_key.failure, ::testing::Optional(HasSubstr("authentication failed")));
  // Neither the output nor any partial file remains after either failure.
  EXPECT_EQ(dir.entries(), (std::set<std::string>{"p.enc", "plain"}));
}

TEST(StreamEncryption, FailsBeforeWritingOnAMissingInputOrAWrongKeyLength) {
  coretest::TempDir dir;
  EXPECT_THAT([&] { encrypt_file(dir / "missing", dir / "p.enc", kKey); },
              ::testing::ThrowsMessage<cofferly::FileError>(HasSubstr("missing")));
  coretest::write_file(dir / "plain", "x");
  EXPECT_THAT([&] { encrypt_file(dir / "plain", dir / "p.enc", coretest::pattern_bytes(20)); },
              ::testing::ThrowsMessage<cofferly::KeyMaterialError>(HasSubstr("got 20 bytes")));
  // Neither failure creates p.enc.
  EXPECT_EQ(dir.entries(), (std::set<std::string>{"plain"}));
}

TEST(StreamEncryption, InPlaceKeepsTheInputUntilThePackageIsComplete) {
  coretest::TempDir dir;
  coretest::write_file(dir / "model", "weights");
  // Input and output are the same path, so the input must stay readable until the whole package is
  // written.
  encrypt_file(dir / "model", dir / "model", kKey);
  Json package = FileEncryptor::load_package_from_file(dir / "model");
  EXPECT_EQ(coretest::text_of(FileEncryptor::decrypt_package_to_memory(package, kKey)), "weights");
}

}  // namespace
}  // namespace cofferly::package_stream
