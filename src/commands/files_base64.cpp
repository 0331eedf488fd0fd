#include "kc/commands/files_base64.hpp"

#include <array>
#include <optional>
#include <fmt/format.h>

namespace kc::commands {

namespace {

constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t) v = kInvalid;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
    return t;
}
constexpr auto kTable = make_table();

std::string invalid_symbol(std::size_t offset, unsigned char byte) {
    return fmt::format("Invalid symbol {}, offset {}.", byte, offset);
}

} // namespace

// Faults are reported in a fixed order: a stray byte at the very end of an input one longer than a
// whole number of groups, then bad bytes in the groups before the last, then the last group (bad bytes
// and misplaced padding, a lone symbol, padding that is not canonical, trailing bits that are not zero).
// The last group is read first, so the output's exact size is known and its room taken once, unfilled.
std::expected<std::string, std::string> decode_base64_strict(std::string_view in) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(in[i]); };
    const std::size_t n = in.size();
    const std::size_t rem = n % 4;
    if (rem == 1 && byte(n - 1) != '=' && kTable[byte(n - 1)] == kInvalid)
        return std::unexpected(invalid_symbol(n - 1, byte(n - 1)));

    std::size_t body = n - rem;
    if (rem == 0 && body >= 4) body -= 4; // the last whole group may hold padding

    // The last group: up to four bytes; its fault waits until the groups before it were checked.
    std::optional<std::string> last_fault;
    std::array<std::uint8_t, 4> morsels{};
    std::size_t symbols = 0, pads = 0, first_pad = 0;
    unsigned char last_symbol = 0;
    for (std::size_t k = 0; body + k < n && !last_fault; ++k) {
        unsigned char b = byte(body + k);
        if (b == '=') {
            if (k < 2) last_fault = invalid_symbol(body + k, b);
            if (pads == 0) first_pad = k;
            ++pads;
            continue;
        }
        if (pads > 0) last_fault = invalid_symbol(body + first_pad, '=');
        else if (kTable[b] == kInvalid) last_fault = invalid_symbol(body + k, b);
        else {
            last_symbol = b;
            morsels[symbols++] = kTable[b];
        }
    }
    const std::size_t bytes = symbols * 6 / 8;
    const std::uint32_t last = (std::uint32_t(morsels[0]) << 26) | (std::uint32_t(morsels[1]) << 20) |
                               (std::uint32_t(morsels[2]) << 14) | (std::uint32_t(morsels[3]) << 8);
    if (!last_fault) {
        const std::uint32_t unused = bytes == 0 ? ~0u : (~0u >> (bytes * 8));
        if (n > 0 && symbols < 2) last_fault = fmt::format("Invalid input length: {}", body + symbols);
        else if ((pads + symbols) % 4 != 0) last_fault = std::string("Invalid padding");
        else if (symbols > 0 && (last & unused) != 0)
            last_fault = fmt::format("Invalid last symbol {}, offset {}.", last_symbol, body + symbols - 1);
    }

    std::optional<std::string> fault;
    std::string out;
    const std::size_t size_out = body / 4 * 3 + (last_fault ? 0 : bytes);
    // Room first: g++ 12's resize_and_overwrite sets a wrong length when it has to grow the string itself.
    out.reserve(size_out);
    out.resize_and_overwrite(size_out, [&](char* data, std::size_t size) {
        auto* dst = reinterpret_cast<std::uint8_t*>(data);
        for (std::size_t i = 0; i < body; i += 4, dst += 3) {
            const std::uint8_t a = kTable[byte(i)], b = kTable[byte(i + 1)], c = kTable[byte(i + 2)],
                               d = kTable[byte(i + 3)];
            // Every symbol's value is below 64; the invalid mark has the top bits set.
            if ((a | b | c | d) & 0xC0) {
                std::size_t k = 0;
                while (kTable[byte(i + k)] != kInvalid) ++k;
                fault = invalid_symbol(i + k, byte(i + k));
                return std::size_t{0};
            }
            const std::uint32_t acc = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6) | d;
            dst[0] = static_cast<std::uint8_t>(acc >> 16);
            dst[1] = static_cast<std::uint8_t>(acc >> 8);
            dst[2] = static_cast<std::uint8_t>(acc);
        }
        if (last_fault) return std::size_t{0};
        for (std::size_t k = 0; k < bytes; ++k) dst[k] = static_cast<std::uint8_t>(last >> (24 - 8 * k));
        return size;
    });
    if (fault) return std::unexpected(std::move(*fault));
    if (last_fault) return std::unexpected(std::move(*last_fault));
    return out;
}

} // namespace kc::commands
