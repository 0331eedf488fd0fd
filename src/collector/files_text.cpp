/*
 * Finds white space in UTF-8 text and cuts remote output into trimmed text, column ranges and
 * lines. trim and the column splitter both ask space_at what counts as a blank; lines does not.
 * Returned views point into the caller's text, which must outlive them.
 */
#include "kc/collector/files_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace kc::collector::unicode_ws {

std::size_t space_at(std::string_view s, std::size_t pos) {
    if (pos >= s.size()) return 0;
    const auto c = static_cast<unsigned char>(s[pos]);
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D) ? 1 : 0;
    // ICU's White_Space property; an ill-formed sequence decodes to a negative value and is no space.
    std::int32_t i = static_cast<std::int32_t>(pos);
    UChar32 cp;
    U8_NEXT(s.data(), i, static_cast<std::int32_t>(s.size()), cp);
    // U8_NEXT has moved `i` past the character, so U+00A0 (bytes C2 A0) gives 2.
    return cp >= 0 && u_isUWhiteSpace(cp) ? static_cast<std::size_t>(i) - pos : 0;
}

std::string_view trim(std::string_view s) {
    std::size_t begin = 0;
    while (std::size_t n = space_at(s, begin)) begin += n;
    // Scan forward so multi-byte spaces at the end are recognised.
    std::size_t end = begin, pos = begin;
    while (pos < s.size()) {
        if (std::size_t n = space_at(s, pos)) {
            pos += n;
        } else {
            ++pos;
            while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
            // Moves only past a non-space, so trailing blanks stay outside: " ab " gives begin 1,
            // end 3.
            end = pos;
        }
    }
    return s.substr(begin, end - begin);
}

std::vector<std::pair<std::size_t, std::size_t>> columns(std::string_view s) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    columns_into(s, out);
    return out;
}

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        // An unterminated last line keeps its carriage return: "a\r\nb\r" gives "a" and "b\r".
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Blank lines are kept, so callers can skip leading lines by index.
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

} // namespace kc::collector::unicode_ws
