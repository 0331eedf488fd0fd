/*
 * Converts between points in time and RFC 3339 text, with day counting done by integer arithmetic
 * on the proleptic Gregorian calendar. Formatting splits the seconds into a day number and a
 * second of the day, turns the day into a date and prints it in UTC. Parsing walks a cursor over
 * the text from left to right, stops at the first failure with a fixed message, then checks the
 * ranges and subtracts the offset.
 */
#include "kc/protocol/time.hpp"

#include <chrono>
#include <cstdio>

namespace kc {

// H. Hinnant's algorithm.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count as months of the previous year, so a leap day is the last day of
    // its year and shifts no later month.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first to round down: y = -1
    // gives era -1 and yoe 399, which keeps yoe within 0..399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Days since 1 March: 1 March gives 0 and 1 January gives (153 * 10 + 2) / 5 = 306.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01 the shifted year is 1969, so era is 4, yoe 369 and doe 135080; 4 * 146097 +
    // 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

namespace {

// Back from days since 1970-01-01 to the date (H. Hinnant's algorithm).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365. For doe 135080 this is (135080 - 92 + 3 - 0)
    // / 365 = 369; the last term keeps the era's final day, 146096, in year 399 instead of 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month counted from March as 0: day 306 gives mp 10, which becomes January below and moves
    // the year on by one.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must already be within 1..12, since it indexes the table directly.
unsigned days_in_month(std::int64_t y, unsigned m) {
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

constexpr const char* kTooShort = "premature end of input";
constexpr const char* kInvalid = "input contains invalid characters";
constexpr const char* kTooLong = "trailing input";
constexpr const char* kOutOfRange = "input is out of range";
constexpr const char* kImpossible = "no possible date and time matching input";

// Read position in the text being parsed. peek() does no bounds check, so done() has to be tested
// first.
struct Cursor {
    std::string_view s;
    std::size_t i = 0;
    bool done() const { return i >= s.size(); }
    char peek() const { return s[i]; }
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Reads exactly n digits.
std::expected<unsigned, const char*> digits(Cursor& c, int n) {
    unsigned v = 0;
    // On failure the cursor stays at the offending character. The callers ask for at most four
    // digits, so the value cannot overflow.
    for (int k = 0; k < n; ++k) {
        if (c.done()) return std::unexpected(kTooShort);
        if (!is_digit(c.peek())) return std::unexpected(kInvalid);
        v = v * 10 + static_cast<unsigned>(c.peek() - '0');
        ++c.i;
    }
    return v;
}

std::expected<void, const char*> expect(Cursor& c, char ch) {
    if (c.done()) return std::unexpected(kTooShort);
    if (c.peek() != ch) return std::unexpected(kInvalid);
    ++c.i;
    return {};
}

} // namespace

Instant Instant::now() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    Instant t;
    t.secs = ns / 1'000'000'000;
    std::int64_t rem = ns % 1'000'000'000;
    // Before 1970 the remainder can be negative; borrowing a second keeps nanos within
    // 0..999,999,999. For example, -0.5 s becomes secs -1 and nanos 500,000,000.
    if (rem < 0) { rem += 1'000'000'000; --t.secs; }
    t.nanos = static_cast<std::uint32_t>(rem);
    return t;
}

void append_rfc3339(std::string& out, Instant t, bool zulu) {
    std::int64_t days = t.secs / 86400;
    std::int64_t sod = t.secs % 86400;
    // The same borrowing for days: secs = -1 becomes day -1 with second 86399, printed as
    // 1969-12-31T23:59:59.
    if (sod < 0) { sod += 86400; --days; }
    std::int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02u", static_cast<long long>(y), m, d,
                          static_cast<unsigned>(sod / 3600), static_cast<unsigned>(sod / 60 % 60),
                          static_cast<unsigned>(sod % 60));
    out.append(buf, static_cast<std::size_t>(n));
    // The fraction takes the shortest of three, six or nine digits that loses nothing, and is left
    // out at zero: 120,000,000 prints .120 and 1,500 prints .000001500.
    if (t.nanos != 0) {
        if (t.nanos % 1'000'000 == 0) n = std::snprintf(buf, sizeof buf, ".%03u", t.nanos / 1'000'000);
        else if (t.nanos % 1'000 == 0) n = std::snprintf(buf, sizeof buf, ".%06u", t.nanos / 1'000);
        else n = std::snprintf(buf, sizeof buf, ".%09u", t.nanos);
        out.append(buf, static_cast<std::size_t>(n));
    }
    out += zulu ? "Z" : "+00:00";
}

std::string format_rfc3339(Instant t) {
    std::string s;
    append_rfc3339(s, t, true);
    return s;
}

std::string format_rfc3339_offset(Instant t) {
    std::string s;
    append_rfc3339(s, t, false);
    return s;
}

std::expected<Instant, std::string> parse_rfc3339(std::string_view text) {
    Cursor c{text};
    auto fail = [](const char* why) { return std::unexpected(std::string(why)); };
// Both macros return from the parser itself on failure; KC_TRY also declares the value as a
// variable in the current scope, so it cannot be the sole statement of an unbraced if.
#define KC_TRY(var, expr)                      \
    auto var##_r = (expr);                     \
    if (!var##_r) return fail(var##_r.error()); \
    auto var = *var##_r;
#define KC_EXPECT(ch)                                  \
    if (auto e = expect(c, ch); !e) return fail(e.error());

    KC_TRY(year, digits(c, 4));
    KC_EXPECT('-');
    KC_TRY(month, digits(c, 2));
    KC_EXPECT('-');
    KC_TRY(day, digits(c, 2));
    if (c.done()) return fail(kTooShort);
    if (char sep = c.peek(); sep == 'T' || sep == 't' || sep == ' ') ++c.i;
    else return fail(kInvalid);
    KC_TRY(hour, digits(c, 2));
    KC_EXPECT(':');
    KC_TRY(minute, digits(c, 2));
    KC_EXPECT(':');
    KC_TRY(second, digits(c, 2));
    std::uint32_t nanos = 0;
    if (!c.done() && c.peek() == '.') {
        ++c.i;
        int n = 0;
        std::uint32_t scale = 100'000'000;
        while (!c.done() && is_digit(c.peek())) {
            // Digits past the ninth are consumed but cut off, not rounded. ".25" adds 2 *
            // 100,000,000 and 5 * 10,000,000.
            if (n < 9) nanos += static_cast<std::uint32_t>(c.peek() - '0') * scale, scale /= 10;
            ++n, ++c.i;
        }
        if (n == 0) return fail(c.done() ? kTooShort : kInvalid);
    }
    while (!c.done() && is_space(c.peek())) ++c.i;
    if (c.done()) return fail(kTooShort);
    std::int64_t offset = 0;
    char z = c.peek();
    if (z == 'Z' || z == 'z') {
        ++c.i;
    } else if (z == 'U' || z == 'u') {
        if (text.size() - c.i < 3) return fail(kTooShort);
        auto w = text.substr(c.i, 3);
        // Setting bit 0x20 lowers an ASCII letter, so "UTC" is accepted in any mix of cases.
        auto lower = [](char ch) { return static_cast<char>(ch | 0x20); };
        if (lower(w[0]) != 'u' || lower(w[1]) != 't' || lower(w[2]) != 'c') return fail(kInvalid);
        c.i += 3;
    } else if (z == '+' || z == '-') {
        ++c.i;
        KC_TRY(oh, digits(c, 2));
        if (!c.done() && c.peek() == ':') ++c.i;
        KC_TRY(om, digits(c, 2));
        if (oh > 23 || om > 59) return fail(kOutOfRange);
        // The cast to a signed type comes before the sign is applied, as an unsigned product would
        // wrap for '-'. "+05:30" gives 19800, later subtracted, so 05:30 at that offset is
        // midnight UTC.
        offset = (z == '+' ? 1 : -1) * static_cast<std::int64_t>(oh * 3600 + om * 60);
    } else {
        return fail(kInvalid);
    }
    while (!c.done() && is_space(c.peek())) ++c.i;
    if (!c.done()) return fail(kTooLong);
#undef KC_TRY
#undef KC_EXPECT

    // Has to precede the day check below, which indexes a table by month. Second 60 is let through
    // for leap seconds.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return fail(kOutOfRange);
    // Day 31 passed the general range, but 31 April or 29 February 1900 does not exist and gets
    // its own message.
    if (day > days_in_month(year, month)) return fail(kImpossible);
    // A leap second is folded into the next second's start.
    std::int64_t secs = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
    return Instant{secs, nanos};
}

} // namespace kc
