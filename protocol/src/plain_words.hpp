#pragma once
// Shared by the JSON reader and writer: texts of tens of MB pass eight bytes at a time.
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kc::json::detail {

// The first position from `i` on whose 8-byte word holds anything but plain ASCII (a quote, a backslash, a
// control character or a byte of 0x80 and above).
inline std::size_t skip_plain(std::string_view t, std::size_t i) {
    constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    auto has_zero = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
    while (i + 8 <= t.size()) {
        std::uint64_t w;
        std::memcpy(&w, t.data() + i, 8);
        std::uint64_t special = (w & highs) | ((w - ones * 0x20) & ~w & highs) | has_zero(w ^ (ones * '"')) |
                                has_zero(w ^ (ones * '\\'));
        if (special) break;
        i += 8;
    }
    return i;
}

} // namespace kc::json::detail
