#include "kc/collector/files_text.hpp"

namespace kc::collector::unicode_ws {

std::size_t space_at(std::string_view s, std::size_t pos) {
    if (pos >= s.size()) return 0;
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[pos + k]); };
    unsigned char c = b(0);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c < 0x80) return 0;
    std::size_t avail = s.size() - pos;
    if (c == 0xC2 && avail >= 2) return (b(1) == 0x85 || b(1) == 0xA0) ? 2 : 0; // U+0085, U+00A0
    if (avail < 3) return 0;
    if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;                   // U+1680
    if (c == 0xE2 && b(1) == 0x80) {
        unsigned char t = b(2);
        if ((t >= 0x80 && t <= 0x8A) || t == 0xA8 || t == 0xA9 || t == 0xAF) return 3; // U+2000-200A, 2028, 2029, 202F
        return 0;
    }
    if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;                   // U+205F
    if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;                   // U+3000
    return 0;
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
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

} // namespace kc::collector::unicode_ws
