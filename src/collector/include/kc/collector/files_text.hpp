#pragma once
// Text helpers for parsing remote listings: white space by the Unicode definition, over UTF-8 text.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kc::collector::unicode_ws {

// Length in bytes of the white-space character that starts at `pos`, or 0 when there is none.
std::size_t space_at(std::string_view text, std::size_t pos);

// `text` without white space at both ends.
std::string_view trim(std::string_view text);

// Byte ranges [begin, end) of the columns of `line` split at runs of white space, added to `out`.
template <class Ranges> void columns_into(std::string_view s, Ranges& out) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        while (std::size_t n = space_at(s, pos)) pos += n;
        if (pos >= s.size()) break;
        const std::size_t begin = pos;
        while (pos < s.size()) {
            // Printable ASCII is never white space: most bytes of a listing are passed without a call.
            const auto c = static_cast<unsigned char>(s[pos]);
            if (c > 0x20 && c < 0x80) {
                ++pos;
                continue;
            }
            if (space_at(s, pos) != 0) break;
            ++pos;
            while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
        }
        out.emplace_back(begin, pos);
    }
}

// The same as a list of its own.
std::vector<std::pair<std::size_t, std::size_t>> columns(std::string_view line);

// Lines split at line feeds, a carriage return before a line feed removed; no empty line after a final
// line feed.
std::vector<std::string_view> lines(std::string_view text);

} // namespace kc::collector::unicode_ws
