/*
 * Draws random bytes from the kernel and can turn them into hex text, with no state kept between
 * calls.
 */
#include "kc/runtime/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <vector>

namespace kc::runtime {

std::expected<void, std::error_code> random_bytes(std::span<std::uint8_t> out) {
    std::size_t got = 0;
    while (got < out.size()) {
        // A call may give fewer bytes than asked: if 20 of 32 arrive, the next round asks for 12
        // at offset 20.
        const ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(std::error_code(n < 0 ? errno : EIO, std::system_category()));
        got += static_cast<std::size_t>(n);
    }
    return {};
}

std::string random_hex(std::size_t n) {
    std::vector<std::uint8_t> b(n);
    if (auto r = random_bytes(b); !r) throw std::system_error(r.error(), "Could not read random bytes");
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (std::uint8_t c : b) {
        // High half first, so 0x3f becomes "3f".
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

} // namespace kc::runtime
