#pragma once
// An instant in UTC with nanosecond precision, and its RFC 3339 text forms.
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kc {

struct Instant {
    std::int64_t secs = 0;   // seconds since 1970-01-01T00:00:00Z
    std::uint32_t nanos = 0; // 0..999'999'999
    auto operator<=>(const Instant&) const = default;

    static Instant now();
};

// Days since 1970-01-01 for a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);

// "2024-05-01T10:20:30.123Z": fraction left out, or 3, 6 or 9 digits as few as show every non-zero digit.
std::string format_rfc3339(Instant t);
// The stored form: the same text with "+00:00" in place of "Z".
std::string format_rfc3339_offset(Instant t);
void append_rfc3339(std::string& out, Instant t, bool zulu);

// Lenient RFC 3339 reading (any offset, converted to UTC; ' ' or 't' separator, 'z', "UTC" in any case,
// white space before the offset, trailing white space ignored). Errors are the date parser's texts.
std::expected<Instant, std::string> parse_rfc3339(std::string_view text);

} // namespace kc
