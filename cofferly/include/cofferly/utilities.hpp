#pragma once
// Text helpers: base64 for byte strings, ISO 8601 for time stamps.

#include <optional>
#include <string>
#include <string_view>

#include "cofferly/export.hpp"
#include "cofferly/bytes.hpp"
#include "cofferly/startup.hpp"

namespace cofferly::utilities {

// Standard padded base64 (RFC 4648), no line breaks.
COFFERLY_API std::string b64e(ByteView b);

// Decodes standard base64, first discarding every byte that is neither in
// the alphabet nor "=" (white space, line breaks, non-ASCII). Throws
// FormatError when what remains is not whole padded groups.
COFFERLY_API Bytes b64d(std::string_view s);

// A calendar date and time to the microsecond, with an optional UTC offset.
struct DateTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int microsecond = 0;
  std::optional<int> utc_offset_seconds = std::nullopt;  // absent: a naive time
  [[no_unique_address]] LibraryStarted started = {};

  bool operator==(const DateTime&) const = default;
};

// The current UTC time, e.g. "2026-12-12T14:06:32.123456+00:00"; the
// fraction is left out when the microsecond count is zero.
COFFERLY_API std::string utc_now_iso();

// The same form for a given instant (microseconds since the Unix epoch).
COFFERLY_API std::string iso_from_unix_microseconds(long long microseconds);

// Reads ISO 8601 extended date-time text: a date alone, or date "T" (or " ")
// time with optional seconds and fraction, optional "Z" or +HH:MM offset.
// Throws FormatError when the text is not such a date-time.
COFFERLY_API DateTime parse_iso(std::string_view s);

}  // namespace cofferly::utilities
