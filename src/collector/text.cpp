/*
 * Splits, trims, cleans and converts the text that the collectors parse. The splitting and
 * trimming functions return views into the caller's text, so that text must outlive them; join and
 * strip_terminal_escapes return strings of their own. The number readers give 0 for bad input,
 * which a caller cannot tell from a real 0. Text that may be coloured has to go through
 * strip_terminal_escapes before it is split, or the escapes end up inside the tokens.
 */
#include "kc/collector/text.hpp"
#include "kc/collector/files_text.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace kc::collector {
namespace {

using unicode_ws::space_at;

// Length of one character (or one stray byte) at `i`, so that scanning never lands inside a sequence.
std::size_t char_len(std::string_view s, std::size_t i) {
    // The lead byte gives the expected length, and the loop stops early at the first byte that is
    // no continuation: E2 followed by "A" counts as 1. The result is at least 1, so
    // split_whitespace always advances.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0xc0 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    for (std::size_t k = 1; k < n; ++k)
        if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return k;
    return n;
}

template <class T> T read_unsigned(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() < '0' || s.front() > '9') return 0;
    T v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Rejects trailing text and overflow alike: "12a" gives 0, and so does "4294967296" read as 32
    // bits.
    if (ec != std::errc() || p != s.data() + s.size()) return 0;
    return v;
}

} // namespace

// Blank lines inside the text are kept, so indexes match the input: "a\r\n\nb" gives "a", "" and
// "b". An empty text gives no lines.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return lines;
}

std::string_view trim(std::string_view s) { return unicode_ws::trim(s); }

std::vector<std::string_view> split_whitespace(std::string_view s) {
    std::vector<std::string_view> out;
    // `start` is npos while no token is open. space_at returns the byte length of the white space
    // at `i`, or 0 when there is none.
    std::size_t i = 0, start = std::string_view::npos;
    while (i < s.size()) {
        if (std::size_t n = space_at(s, i)) {
            if (start != std::string_view::npos) out.push_back(s.substr(start, i - start));
            start = std::string_view::npos;
            i += n;
        } else {
            if (start == std::string_view::npos) start = i;
            i += char_len(s, i);
        }
    }
    // A token that reaches the end of the text has no blank after it to close it.
    if (start != std::string_view::npos) out.push_back(s.substr(start));
    return out;
}

namespace {
bool ascii_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
} // namespace

std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && ascii_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && ascii_blank(s.back())) s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> split_ascii_fields(std::string_view s) {
    auto blank = ascii_blank;
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && blank(s[i])) ++i;
        std::size_t j = i;
        while (j < s.size() && !blank(s[j])) ++j;
        // Trailing blanks leave i at the end with j equal to it; the test keeps that from adding
        // an empty field.
        if (j > i) out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

bool has_non_space(std::string_view s) { return !trim(s).empty(); }

std::uint32_t read_u32(std::string_view s) { return read_unsigned<std::uint32_t>(s); }
std::uint64_t read_u64(std::string_view s) { return read_unsigned<std::uint64_t>(s); }

float read_f32(std::string_view s) {
    std::string_view body = s;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
    // Only digits and a point may start the number: from_chars would take "inf" and "nan" too.
    if (body.empty() || !((body.front() >= '0' && body.front() <= '9') || body.front() == '.')) return 0;
    // The minus stays because from_chars reads it itself, while it rejects a plus. "-.5" gives
    // -0.5, and "+-1" has already been refused by the first-character test above.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    float v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return 0;
    return v;
}

// Gives an empty string when `from` is at or past the end, as for a listing line without a
// description.
std::string join(const std::vector<std::string_view>& tokens, std::size_t from) {
    std::string out;
    for (std::size_t k = from; k < tokens.size(); ++k) {
        if (k > from) out += ' ';
        out += tokens[k];
    }
    return out;
}

} // namespace kc::collector

namespace kc::collector {

// Sequences end where ECMA-48 ends them; a byte that cannot belong to one ends it unread, so the first
// byte of a multi-byte character is never taken for part of an escape.
std::string strip_terminal_escapes(std::string_view s) {
    // Compares as unsigned: where char is signed, bytes from 0x80 up would otherwise be negative.
    auto in = [](char c, int lo, int hi) { return static_cast<unsigned char>(c) >= lo && static_cast<unsigned char>(c) <= hi; };
    std::string out;
    out.reserve(s.size());
    std::size_t k = 0;
    while (k < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[k]);
        if (c == 0x1b) {
            ++k;
            if (k >= s.size()) break;
            const char kind = s[k];
            if (kind == '[') { // CSI: parameters and intermediates, then one final byte
                ++k;
                while (k < s.size() && in(s[k], 0x20, 0x3f)) ++k;
                // The final byte is skipped only if it is one: "ESC[31mred" leaves "red", and in
                // "ESC[3é" the é is kept for the main loop.
                if (k < s.size() && in(s[k], 0x40, 0x7e)) ++k;
            } else if (kind == ']' || kind == 'P' || kind == '_' || kind == '^' || kind == 'X') {
                // A string ended by BEL or by ESC backslash.
                ++k;
                while (k < s.size() && s[k] != '\a' && !(s[k] == 0x1b && k + 1 < s.size() && s[k + 1] == '\\')) ++k;
                // BEL is one byte and ESC backslash two. A string that is never ended swallows the
                // rest of the text.
                if (k < s.size()) k += s[k] == '\a' ? 1 : 2;
            } else if (in(kind, 0x20, 0x2f)) { // intermediates, then a final byte, as in ESC ( B
                while (k < s.size() && in(s[k], 0x20, 0x2f)) ++k;
                if (k < s.size() && in(s[k], 0x30, 0x7e)) ++k;
            } else if (in(kind, 0x30, 0x7e)) { // a two-byte sequence such as ESC 7
                ++k;
            }
            // When no branch matched, the byte after ESC has not been skipped: a line feed there
            // is still copied out on the next pass.
            continue;
        }
        // Drops carriage returns and DEL as well. Bytes from 0x80 up pass unchanged, which keeps
        // UTF-8 text whole.
        if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f) {
            ++k;
            continue;
        }
        out += static_cast<char>(c);
        ++k;
    }
    return out;
}

} // namespace kc::collector
