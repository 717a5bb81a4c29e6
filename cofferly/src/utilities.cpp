/*
 * Provides Base64 and ISO 8601 helpers, each of which calls ensure_started first. b64e sizes its
 * string once and encodes straight into it. b64d decodes in fixed pieces through one Decoder and
 * appends each piece. Times are written in UTC, with microseconds only when they are not zero.
 * They are read back by IsoReader, which walks the text once and throws FormatError at the first
 * mismatch; parse_iso then rejects year 0.
 */
#include "cofferly/utilities.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "cofferly/errors.hpp"
#include "base64.hpp"
#include "cofferly/startup.hpp"
#include "large_string.hpp"

namespace cofferly::utilities {

std::string b64e(ByteView b) {
  ensure_started();
  std::string text = large_string(base64::encoded_size(b.size()));
  base64::encode_into(b, text.data());
  return text;
}

// Bytes start zeroed, and zeroing a whole buffer before decoding into it
// would add a pass over it; so each piece is decoded into a small buffer
// that stays in the cache and appended from there.
Bytes b64d(std::string_view s) {
  ensure_started();
  constexpr std::size_t kPiece = 64 * 1024;  // a multiple of 4: whole groups stay whole
  Bytes bytes;
  reserve_large(bytes, base64::max_decoded_size(s.size()));
  // A full piece of 65536 characters decodes to at most 49152 bytes, so piece always has room.
  std::array<std::uint8_t, kPiece> piece;
  base64::Decoder decoder;
  for (std::size_t start = 0; start < s.size(); start += kPiece) {
    const std::size_t count = decoder.feed(s.substr(start, kPiece), piece.data());
    bytes.insert(bytes.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(count));
  }
  // Runs only after the last piece, so it sees the decoder's state at the end of the whole of s.
  decoder.finish();
  return bytes;
}

std::string iso_from_unix_microseconds(long long microseconds) {
  ensure_started();
  long long seconds = microseconds / 1'000'000;
  long long fraction = microseconds % 1'000'000;
  // Division truncates toward zero, so a negative remainder is borrowed back. For example, -1
  // gives seconds 0 and fraction -1, which become fraction 999999 and seconds -1: the last
  // microsecond before the epoch.
  if (fraction < 0) {
    fraction += 1'000'000;
    seconds -= 1;
  }
  std::time_t time = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&time, &utc);
  char text[40];
  int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", utc.tm_year + 1900,
                             utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  // A zero fraction is left out, so whole seconds give a text seven characters shorter.
  if (fraction != 0) {
    length += std::snprintf(text + length, sizeof text - length, ".%06lld", fraction);
  }
  return std::string(text, static_cast<std::size_t>(length)) + "+00:00";
}

std::string utc_now_iso() {
  ensure_started();
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return iso_from_unix_microseconds(
      std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count());
}

namespace {

class IsoReader {
 public:
  explicit IsoReader(std::string_view text) : text_(text) {}

  DateTime read() {
    DateTime value;
    value.year = number(4);
    expect('-');
    value.month = number(2);
    expect('-');
    value.day = number(2);
    // The day is checked against its own month, which has 29 days in February of a leap year.
    if (value.month < 1 || value.month > 12 || value.day < 1 ||
        value.day > days_in_month(value.year, value.month)) {
      fail();
    }
    // A date alone is complete. Otherwise 'T' or a space leads to the hour, which is required;
    // minutes and seconds are each optional.
    if (at_end()) return value;
    if (!take('T') && !take(' ')) fail();
    value.hour = number(2);
    if (take(':')) {
      value.minute = number(2);
      if (take(':')) {
        value.second = number(2);
        if (take('.') || take(',')) value.microsecond = fraction();
      }
    }
    if (value.hour > 23 || value.minute > 59 || value.second > 59) fail();
    if (take('Z')) {
      value.utc_offset_seconds = 0;
    } else if (!at_end()) {
      value.utc_offset_seconds = offset();
    }
    if (!at_end()) fail();
    return value;
  }

 private:
  [[noreturn]] void fail() const {
    throw FormatError("invalid ISO 8601 date-time: \"" + std::string(text_) + "\"");
  }
  bool at_end() const { return position_ == text_.size(); }
  bool take(char c) {
    if (at_end() || text_[position_] != c) return false;
    ++position_;
    return true;
  }
  void expect(char c) {
    if (!take(c)) fail();
  }
  int number(std::size_t digits) {
    // If fewer characters are left than the digits asked for, it fails before reading any.
    if (text_.size() - position_ < digits) fail();
    int value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      char c = text_[position_++];
      if (c < '0' || c > '9') fail();
      value = value * 10 + (c - '0');
    }
    return value;
  }
  // One to nine digits; what lies below a microsecond is dropped.
  int fraction() {
    // For example, "123" gives 123, padded to 123000 below; "1234567" keeps only 123456; ten
    // digits fail.
    int value = 0;
    std::size_t digits = 0;
    while (!at_end() && text_[position_] >= '0' && text_[position_] <= '9') {
      if (digits < 6) value = value * 10 + (text_[position_] - '0');
      ++digits;
      ++position_;
    }
    if (digits == 0 || digits > 9) fail();
    for (; digits < 6; ++digits) value *= 10;
    return value;
  }
  int offset() {
    // An offset needs a sign and HH:MM, with seconds optional; +05:30 gives 19800.
    int sign = take('+') ? 1 : take('-') ? -1 : 0;
    if (sign == 0) fail();
    int hours = number(2);
    expect(':');
    int minutes = number(2);
    int seconds = take(':') ? number(2) : 0;
    if (hours > 23 || minutes > 59 || seconds > 59) fail();
    return sign * (hours * 3600 + minutes * 60 + seconds);
  }
  static int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: year 100 is not a leap year, but year 400 is.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
  }

  std::string_view text_;
  std::size_t position_ = 0;
};

}  // namespace

DateTime parse_iso(std::string_view s) {
  ensure_started();
  DateTime value = IsoReader(s).read();
  // Year 0000 passes the reader, whose four digits allow it, and is refused here.
  if (value.year < 1) throw FormatError("invalid ISO 8601 date-time: year 0 does not exist");
  return value;
}

}  // namespace cofferly::utilities
