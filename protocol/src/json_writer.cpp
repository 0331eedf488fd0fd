/*
 * Builds JSON text by appending to a string the caller owns: one function quotes and escapes text,
 * the other prints a float as a number. The escaper alternates between copying a plain run in bulk
 * and handling the single character that ended it. The float printer takes the shortest scientific
 * form, splits it into sign, digits and exponent, then lays these out again in fixed or exponent
 * form.
 */
#include "kc/protocol/json_writer.hpp"
#include "kc/protocol/utf8.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "plain_words.hpp"

namespace kc::json {

namespace {
// The end of the run from `k` of bytes that need no escape and no UTF-8 check.
std::size_t plain_run(std::string_view text, std::size_t k) {
    // The word-wise skip stops at the start of an 8-byte word holding a special byte, or with
    // under 8 bytes left, so the loop below finds the exact stop.
    k = detail::skip_plain(text, k);
    while (k < text.size()) {
        const auto c = static_cast<unsigned char>(text[k]);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
        ++k;
    }
    return k;
}
} // namespace

void append_escaped(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    std::size_t k = 0;
    const std::size_t n = text.size();
    while (k < n) {
        // Runs of bytes that need no escape (nearly all of terminal output) are copied at once.
        const std::size_t run = plain_run(text, k);
        out.append(text.data() + k, run - k);
        // Leaves before text[run] is read, which would be past the end.
        if (run == n) break;
        auto c = static_cast<unsigned char>(text[run]);
        if (c >= 0x80) {
            // The last guard: whatever reaches an answer is valid UTF-8, a bad byte run becomes U+FFFD.
            std::size_t bad = 0;
            if (std::size_t len = utf8::char_at(text, run, bad)) {
                out.append(text.data() + run, len);
                k = run + len;
            } else {
                // Progress here rests on char_at setting bad to at least 1; with 0 the loop would
                // not move on.
                out += utf8::kReplacement;
                k = run + bad;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default: {
            const char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.append(u, 6);
        }
        }
        k = run + 1;
    }
    out += '"';
}

void append_f32(std::string& out, float v) {
    // JSON has no notation for NaN or infinity.
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    // Shortest round-trip digits straight from the float (never widened to double).
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    (void)ec;
    // For 1234.5 this is "1.2345e+03", giving the digits 12345 and exp 3.
    std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    bool neg = sci.front() == '-';
    if (neg) sci.remove_prefix(1);
    auto e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    if (neg) out += '-';
    const int n = static_cast<int>(digits.size());
    // Fixed form covers exponents -5 to 15: 0.00001 has exp -5 and gets four zeros after "0.",
    // while 1e-6 stays in exponent form.
    if (exp >= -5 && exp < 16) {
        if (exp < 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-exp - 1), '0');
            out += digits;
        } else if (exp + 1 >= n) {
            // A whole number is padded and keeps a fraction: 100 has digits "1" and exp 2, so it
            // prints as 100.0.
            out += digits;
            out.append(static_cast<std::size_t>(exp + 1 - n), '0');
            out += ".0";
        } else {
            // The point goes after exp + 1 digits: 12345 with exp 3 becomes 1234.5.
            out.append(digits, 0, static_cast<std::size_t>(exp + 1));
            out += '.';
            out.append(digits, static_cast<std::size_t>(exp + 1));
        }
    } else {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += std::to_string(exp);
    }
}

} // namespace kc::json
