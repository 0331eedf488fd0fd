/*
 * Checks text for well-formed UTF-8 and repairs what is not. Validation and repair share one
 * scheme: runs of ASCII are skipped in bulk, and each other character goes through a single
 * decoder step that reports either its length or how many bytes to discard. Validation stops at
 * the first bad sequence, while repair puts a replacement in its place and goes on.
 */
#include "kc/protocol/utf8.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kc::utf8 {

// Returns an index into the whole text, not a length: the first non-ASCII byte at or after i, or
// the size when there is none.
std::size_t ascii_prefix(std::string_view s, std::size_t i) {
    // Eight bytes at a time: large answers are nearly all ASCII.
    const char* p = s.data();
    const std::size_t n = s.size();
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        // A set top bit in one of the eight bytes ends the fast loop; the byte loop then finds its
        // exact place.
        if (w & 0x8080808080808080ull) break;
    }
    while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
    return i;
}

// Returns the length of the character at i, or 0 with the ill-formed length in bad, which is at
// least 1 so that a caller can advance. The index must be inside the text, and an ASCII byte is
// not accepted here.
std::size_t char_at(std::string_view s, std::size_t i, std::size_t& bad) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    const unsigned char b = p[i];
    std::size_t need;
    // Narrowed for four lead bytes: E0 and F0 exclude overlong forms, ED the surrogates, and F4
    // values above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF; // bounds of the first continuation byte
    if (b >= 0xC2 && b <= 0xDF) need = 1;
    else if (b == 0xE0) need = 2, lo = 0xA0;
    else if (b >= 0xE1 && b <= 0xEC) need = 2;
    else if (b == 0xED) need = 2, hi = 0x9F;
    else if (b >= 0xEE && b <= 0xEF) need = 2;
    else if (b == 0xF0) need = 3, lo = 0x90;
    else if (b >= 0xF1 && b <= 0xF3) need = 3;
    else if (b == 0xF4) need = 3, hi = 0x8F;
    else {
        bad = 1;
        return 0;
    }
    std::size_t k = 1;
    for (; k <= need; ++k) {
        if (i + k >= n) break;
        const unsigned char c = p[i + k];
        const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (c < l || c > h) break;
    }
    if (k > need) return need + 1;
    // Counts the lead byte and the continuation bytes that still fitted. E2 82 41 gives 2, so 41
    // is read again as a letter; E0 80 gives 1.
    bad = k;
    return 0;
}

bool valid(std::string_view s) {
    std::size_t i = 0, bad = 0;
    while ((i = ascii_prefix(s, i)) < s.size()) {
        if (std::size_t len = char_at(s, i, bad)) {
            i += len;
        } else {
            return false;
        }
    }
    return true;
}

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !valid(v)) return std::nullopt;
    return std::string(v);
}

std::string lossy(std::string&& bytes) {
    // Well-formed input keeps its buffer and is not copied; otherwise a repaired string is built.
    if (valid(bytes)) return std::move(bytes);
    return lossy(std::string_view(bytes));
}

std::string lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            const std::size_t j = ascii_prefix(s, i);
            out.append(s.data() + i, j - i);
            i = j;
            continue;
        }
        std::size_t bad = 0;
        if (std::size_t len = char_at(s, i, bad)) {
            out.append(s.data() + i, len);
            i += len;
        } else {
            out += kReplacement;
            i += bad;
        }
    }
    return out;
}

} // namespace kc::utf8
