// The multipart/form-data reader: bodies it reads, bodies it refuses, and the
// same parts however the body is cut into pieces.

#include "multipart_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using cofferly_serving::main::MalformedBody;
using cofferly_serving::main::multipart_boundary;
using cofferly_serving::main::MultipartReader;
using cofferly_serving::main::parse_multipart;
using cofferly_serving::main::Part;
using cofferly_serving::main::PartHeaders;
using Parts = std::vector<Part>;

// Delimiter lines are "--b0und", and the closing one is "--b0und--".
const std::string kBoundary = "b0und";

// A part as a client writes it: boundary line, headers, blank line, data.
std::string part(const std::string& headers, const std::string& data) {
  // Each line in headers must end in CRLF. The CRLF after data belongs to the next delimiter, not
  // to the data.
  return "--" + kBoundary + "\r\n" + headers + "\r\n" + data + "\r\n";
}
std::string field(const std::string& name, const std::string& data) {
  return part("Content-Disposition: form-data; name=\"" + name + "\"\r\n", data);
}
// The closing delimiter line that ends every complete body built here.
const std::string kClose = "--" + kBoundary + "--\r\n";

// A plain field has no filename (nullopt) and an empty content type. A part with filename=""
// instead has an empty filename that is present, as in the "filename empty" case.
Part text(const std::string& name, const std::string& data) { return {{name, std::nullopt, ""}, data}; }

struct Body {
  std::string what;
  std::string body;
  Parts expected;
};

// Bodies a client may send, with the parts they hold.
std::vector<Body> well_formed_bodies() {
  const std::string file_headers =
      "Content-Disposition: form-data; name=\"file\"; filename=\"model.pt\"\r\n"
      "Content-Type: application/octet-stream\r\n";
  // The file part's expected headers: name, filename and content type, in PartHeaders order.
  const Part file{{"file", "model.pt", "application/octet-stream"}, "bytes"};
  // The "almost" data holds look-alikes that must stay data. "--b0un" is too short, "--b0unX" is
  // wrong, and "--b0und" appears after LF only or after no line break at all. The data ends in
  // "\r\n-", just before the real delimiter. Spaces and tabs after a boundary are allowed before
  // its CRLF. The closing delimiter needs no line break, and anything after it is epilogue. A
  // value that ends in a space, such as "text/plain ", loses it. Backslash escapes work in quoted
  // values, and ";" or "=" inside quotes do not split parameters.
  return {
      {"file part and text field", part(file_headers, "bytes") + field("password", "pw") + kClose,
       {file, text("password", "pw")}},
      {"no parts", kClose, {}},
      {"empty data", field("password", "") + kClose, {text("password", "")}},
      {"a part sent twice comes twice, in order", field("password", "one") + field("password", "two") + kClose,
       {text("password", "one"), text("password", "two")}},
      {"data that almost holds the boundary",
       field("file", "a\r\n--b0un\r\n--b0unX--b0und\n--b0und\r-\r\n-") + kClose,
       {text("file", "a\r\n--b0un\r\n--b0unX--b0und\n--b0und\r-\r\n-")}},
      {"data of line breaks", field("file", "\r\n\r\n\r\n") + kClose, {text("file", "\r\n\r\n\r\n")}},
      {"preamble and epilogue", "preamble\r\n--b0un is not here\r\n" + field("a", "1") + kClose + "epilogue\r\n",
       {text("a", "1")}},
      {"closing boundary without a line break", field("a", "1") + "--b0und--", {text("a", "1")}},
      {"closing boundary followed by anything", field("a", "1") + "--b0und--junk", {text("a", "1")}},
      {"spaces after the boundary", "--b0und \t \r\n" + std::string("Content-Disposition: form-data; name=a\r\n\r\n1") +
                                        "\r\n--b0und\t\r\nContent-Disposition: form-data; name=b\r\n\r\n2\r\n" + kClose,
       {text("a", "1"), text("b", "2")}},
      {"header names and the disposition type in any case",
       part("content-disposition: Form-Data; NAME=\"a\"; FileName=\"f\"\r\nCONTENT-TYPE:text/plain \r\n", "1") + kClose,
       {{{"a", "f", "text/plain"}, "1"}}},
      {"filename empty", part("Content-Disposition: form-data; name=\"file\"; filename=\"\"\r\n", "x") + kClose,
       {{{"file", "", ""}, "x"}}},
      {"filename before name, spaces around ;",
       part("Content-Disposition: form-data ;filename=\"a b.txt\" ;  name=\"file\"\r\n", "x") + kClose,
       {{{"file", "a b.txt", ""}, "x"}}},
      {"unquoted values", part("Content-Disposition: form-data; name=file; filename=a.txt\r\n", "x") + kClose,
       {{{"file", "a.txt", ""}, "x"}}},
      {"quoted pairs", part(R"(Content-Disposition: form-data; name="fi\"le"; filename="C:\\a;b=c")" "\r\n", "x") +
                           kClose,
       {{{"fi\"le", "C:\\a;b=c", ""}, "x"}}},
      {"other headers and parameters ignored",
       part("Content-Disposition: form-data; name=\"a\"; filename*=UTF-8''x; size=3\r\n"
            "Content-Transfer-Encoding: binary\r\nX-Other: y\r\n",
            "1") +
           kClose,
       {text("a", "1")}},
  };
}

// Bodies that are not a complete form.
std::vector<std::pair<std::string, std::string>> malformed_bodies() {
  // A body must reach its closing delimiter, and every line break outside data must be CRLF.
  // "--b0undary" after CRLF is refused rather than read as data. Each part needs exactly one
  // Content-Disposition of type form-data, with exactly one name. Folded lines, missing colons,
  // empty values and stray text after a parameter are refused.
  return {
      {"empty body", ""},
      {"preamble only", "no boundary here\r\n"},
      {"no closing boundary", field("a", "1")},
      {"body ends in data", field("a", "1") + "--b0und\r\nContent-Disposition: form-data; name=b\r\n\r\nhalf"},
      {"body ends in headers", "--b0und\r\nContent-Disposition: form-data; name=a\r\n"},
      {"body ends on a boundary line", "--b0und"},
      {"boundary line with more text", field("a", "1") + "--b0undary\r\n" + kClose},
      {"closing boundary with one dash", field("a", "1") + "--b0und-\r\n"},
      {"boundary line ends in LF only", "--b0und\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n" + kClose},
      {"boundary line ends in CR only", "--b0und\rContent-Disposition: form-data; name=a\r\n\r\n1\r\n" + kClose},
      {"header lines end in LF only", "--b0und\r\nContent-Disposition: form-data; name=a\n\n1\r\n" + kClose},
      {"no header lines", part("", "1") + kClose},
      {"no Content-Disposition", part("Content-Type: text/plain\r\n", "1") + kClose},
      {"header line without a colon", part("Content-Disposition form-data; name=a\r\n", "1") + kClose},
      {"folded header line", part("Content-Disposition: form-data;\r\n name=a\r\n", "1") + kClose},
      {"disposition not form-data", part("Content-Disposition: attachment; name=a\r\n", "1") + kClose},
      {"no name", part("Content-Disposition: form-data; filename=\"a\"\r\n", "1") + kClose},
      {"name given twice", part("Content-Disposition: form-data; name=a; name=b\r\n", "1") + kClose},
      {"Content-Disposition given twice",
       part("Content-Disposition: form-data; name=a\r\nContent-Disposition: form-data; name=b\r\n", "1") + kClose},
      {"unterminated quoted name", part("Content-Disposition: form-data; name=\"a\r\n", "1") + kClose},
      {"parameter without a value", part("Content-Disposition: form-data; name=\r\n", "1") + kClose},
      {"text after a parameter", part("Content-Disposition: form-data; name=\"a\" x\r\n", "1") + kClose},
  };
}

// The parts read by a reader fed the pieces one after the other.
Parts read_in_pieces(const std::vector<std::string_view>& pieces) {
  // The callbacks check their order on every call. part_begin comes only between parts. part_data
  // comes only inside a part and never with an empty view. part_end closes the part that is open.
  Parts parts;
  bool in_part = false;
  MultipartReader reader(kBoundary, {.part_begin =
                                         [&](const PartHeaders& headers) {
                                           EXPECT_FALSE(in_part);
                                           in_part = true;
                                           parts.push_back({headers, {}});
                                         },
                                     .part_data =
                                         [&](std::string_view data) {
                                           EXPECT_TRUE(in_part);
                                           EXPECT_FALSE(data.empty());
                                           parts.back().data.append(data);
                                         },
                                     .part_end = [&] {
                                       EXPECT_TRUE(in_part);
                                       in_part = false;
                                     }});
  // finish marks the end of input. After it the reader must report done() with no part left open.
  // An incomplete body throws MalformedBody from feed or finish.
  for (const std::string_view piece : pieces) reader.feed(piece);
  reader.finish();
  EXPECT_TRUE(reader.done());
  EXPECT_FALSE(in_part);
  return parts;
}

// The pieces are views into body, so body must outlive them.
std::vector<std::string_view> bytes_one_by_one(std::string_view body) {
  std::vector<std::string_view> pieces;
  for (std::size_t i = 0; i < body.size(); ++i) pieces.push_back(body.substr(i, 1));
  return pieces;
}

TEST(MultipartReader, ReadsWellFormedBodies) {
  for (const auto& [what, body, expected] : well_formed_bodies()) {
    Parts parts;
    // parse_multipart reads the whole body at once. The other tests compare its result with a
    // reader fed in pieces.
    EXPECT_NO_THROW(parts = parse_multipart(body, kBoundary)) << what;
    EXPECT_EQ(parts, expected) << what;
  }
}

TEST(MultipartReader, RefusesBodiesThatAreNotACompleteForm) {
  for (const auto& [what, body] : malformed_bodies()) {
    EXPECT_THROW(parse_multipart(body, kBoundary), MalformedBody) << what;
    // Each malformed body must be refused both whole and fed one byte at a time.
    EXPECT_THROW(read_in_pieces(bytes_one_by_one(body)), MalformedBody) << what;
  }
}

TEST(MultipartReader, ReadsTheSamePartsHoweverTheBodyIsCut) {
  for (const auto& [what, body, expected] : well_formed_bodies()) {
    const std::string_view whole = body;
    Parts parts;
    // Every split into two pieces is tried. cut 0 gives an empty first piece, and cut == size
    // gives an empty second piece.
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
      EXPECT_NO_THROW(parts = read_in_pieces({whole.substr(0, cut), whole.substr(cut)})) << what << ", cut at " << cut;
      EXPECT_EQ(parts, expected) << what << ", cut at " << cut;
    }
    EXPECT_NO_THROW(parts = read_in_pieces(bytes_one_by_one(whole))) << what << ", byte by byte";
    EXPECT_EQ(parts, expected) << what << ", byte by byte";
  }
}

// Every way of cutting the closing delimiter and the bytes around it into three pieces.
TEST(MultipartReader, FindsABoundaryCutIntoThreePieces) {
  // The data ends in "\r\n-", which starts like a delimiter. Every pair of cut points with first
  // <= second is tried, including empty pieces, so the closing delimiter can fall across all three
  // pieces in any way.
  const std::string body = field("a", "xx\r\n-") + kClose;
  const std::string_view whole = body;
  const Parts expected{text("a", "xx\r\n-")};
  for (std::size_t first = 0; first <= whole.size(); ++first) {
    for (std::size_t second = first; second <= whole.size(); ++second) {
      EXPECT_EQ(read_in_pieces({whole.substr(0, first), whole.substr(first, second - first), whole.substr(second)}),
                expected)
          << "cuts at " << first << " and " << second;
    }
  }
}

// A 1 MiB body fed in one piece must be handed on as views whose bytes lie inside body, not in
// another buffer. Their sizes must add up to exactly the data length, so no data is lost and no
// delimiter byte is added.
TEST(MultipartReader, HandsOutALargePieceAsViewsOfIt) {
  const std::string data(1 << 20, 'd');
  const std::string body = field("file", data) + kClose;
  std::size_t received = 0;
  MultipartReader reader(kBoundary, {.part_begin = {}, .part_data = [&](std::string_view bytes) {
                                       EXPECT_GE(bytes.data(), body.data());
                                       EXPECT_LE(bytes.data() + bytes.size(), body.data() + body.size());
                                       received += bytes.size();
                                     },
                                     .part_end = {}});
  reader.feed(body);
  reader.finish();
  EXPECT_EQ(received, data.size());
}

TEST(MultipartReader, LimitsAPartsHeaderSectionTo16KiB) {
  const std::string disposition = "Content-Disposition: form-data; name=a\r\n";
  const auto header_section_of = [&](std::size_t size) {
    const std::string filler_start = "X-Filler: ";
    // The size counts the disposition line, "X-Filler: ", the filler, the filler's CRLF and the
    // blank line's CRLF. For 16384 that is 16384 - 40 - 10 - 4 = 16330 'f's, and 40 + 10 + 16330 +
    // 2 + 2 = 16384.
    const std::size_t filler = size - disposition.size() - filler_start.size() - 4;  // two CRLFs
    return disposition + filler_start + std::string(filler, 'f') + "\r\n";
  };
  // The limit is inclusive: 16384 bytes are read, and 16385 are refused both whole and byte by
  // byte.
  const std::string at_limit = part(header_section_of(16 * 1024), "1") + kClose;
  EXPECT_EQ(parse_multipart(at_limit, kBoundary), Parts{text("a", "1")});
  EXPECT_EQ(read_in_pieces(bytes_one_by_one(at_limit)), Parts{text("a", "1")});

  const std::string over_limit = part(header_section_of(16 * 1024 + 1), "1") + kClose;
  EXPECT_THROW(parse_multipart(over_limit, kBoundary), MalformedBody);
  EXPECT_THROW(read_in_pieces(bytes_one_by_one(over_limit)), MalformedBody);
}

TEST(MultipartReader, RefusesEveryPieceAfterAFailureAndIgnoresTheEpilogue) {
  MultipartReader failed(kBoundary, {});
  // This part has no header lines, so the reader fails. Every later feed and the finish must then
  // throw MalformedBody as well.
  EXPECT_THROW(failed.feed("--b0und\r\n\r\n"), MalformedBody);
  EXPECT_THROW(failed.feed(field("a", "1")), MalformedBody);
  EXPECT_THROW(failed.finish(), MalformedBody);

  MultipartReader closed(kBoundary, {});
  EXPECT_FALSE(closed.done());
  // After the closing delimiter, done() is true. Any later bytes are epilogue, so even a broken
  // part neither throws nor fails finish.
  closed.feed(kClose);
  EXPECT_TRUE(closed.done());
  closed.feed("--b0und\r\nanything, even a broken part\r\n\r\n");
  closed.finish();
}

TEST(MultipartReader, PassesOnACallbacksFailureAndStops) {
  int begun = 0;
  MultipartReader reader(kBoundary, {.part_begin = [&](const PartHeaders&) {
                                       if (++begun == 2) throw std::runtime_error("too many parts");
                                     },
                                     .part_data = {},
                                     .part_end = {}});
  // The callback's own exception passes through unchanged, not as MalformedBody. The reader then
  // counts as failed and refuses any further input with MalformedBody.
  EXPECT_THROW(reader.feed(field("a", "1") + field("b", "2") + kClose), std::runtime_error);
  EXPECT_THROW(reader.feed(kClose), MalformedBody);
}

TEST(MultipartBoundary, TakesTheBoundaryOfAFormDataContentType) {
  const std::string seventy(70, 'x');
  // The type and the parameter name match in any case. A quoted boundary may hold spaces and this
  // punctuation, but it may not be empty or end in a space. 70 characters are accepted and 71
  // refused. Unquoted '@', a repeated boundary, an open quote, a missing value and any type other
  // than multipart/form-data all give nullopt.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"multipart/form-data; boundary=abc", "abc"},
      {"Multipart/Form-Data;BOUNDARY=abc", "abc"},
      {"multipart/form-data; charset=utf-8; boundary=\"a b'()+_,-./:=?\"", "a b'()+_,-./:=?"},
      {"  multipart/form-data ; boundary=----WebKitFormBoundary7MA4YWxk ;", "----WebKitFormBoundary7MA4YWxk"},
      {"multipart/form-data; boundary=" + seventy, seventy},
      {"multipart/form-data; boundary=" + seventy + "x", std::nullopt},
      {"multipart/form-data; boundary=\"\"", std::nullopt},
      {"multipart/form-data; boundary=\"ends in space \"", std::nullopt},
      {"multipart/form-data; boundary=a@b", std::nullopt},
      {"multipart/form-data; boundary=a; boundary=b", std::nullopt},
      {"multipart/form-data; boundary=\"open", std::nullopt},
      {"multipart/form-data; boundary", std::nullopt},
      {"multipart/form-data", std::nullopt},
      {"multipart/mixed; boundary=abc", std::nullopt},
      {"application/x-www-form-urlencoded", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [content_type, expected] : cases) {
    EXPECT_EQ(multipart_boundary(content_type), expected) << content_type;
  }
}

}  // namespace
