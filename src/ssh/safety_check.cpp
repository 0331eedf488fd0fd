#include "kc/ssh/safety_check.hpp"

#include <array>
#include <cstdint>

namespace kc::ssh {

namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Decodes the well-formed UTF-8 sequence starting at `i`; length 0 when it is not one.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& out) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t n;
    char32_t c;
    if (b < 0x80) { out = b; return 1; }
    if ((b & 0xE0) == 0xC0) { n = 2; c = b & 0x1F; }
    else if ((b & 0xF0) == 0xE0) { n = 3; c = b & 0x0F; }
    else if ((b & 0xF8) == 0xF0) { n = 4; c = b & 0x07; }
    else return 0;
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        auto cb = static_cast<unsigned char>(s[i + k]);
        if ((cb & 0xC0) != 0x80) return 0;
        c = (c << 6) | (cb & 0x3F);
    }
    out = c;
    return n;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

CommandSafetyCheck hit(std::string_view pattern, const char* explanation) {
    return CommandSafetyCheck{true, std::string(pattern), std::string(explanation)};
}

} // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t c;
        std::size_t n = decode_at(text, begin, c);
        if (n == 0 || !is_white_space(c)) break;
        begin += n;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last sequence (at most 4 bytes).
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        char32_t c;
        std::size_t n = decode_at(text, start, c);
        if (n != end - start || !is_white_space(c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

CommandSafetyCheck TerminalSafetyChecker::check_command(std::string_view command) {
    const std::string_view t = trim_unicode_whitespace(command);

    if (starts_with(t, "rm ") &&
        (contains(t, "-rf /") || contains(t, "-fr /") || contains(t, "-rf ~") || contains(t, "-rf /*")))
        return hit("rm -rf /", "This command will recursively delete root filesystem or home directory files.");
    if (starts_with(t, "mkfs"))
        return hit("mkfs", "This command formats a disk partition and will permanently erase existing data.");
    if (starts_with(t, "dd ") && contains(t, "of=/dev/"))
        return hit("dd of=/dev/*", "This command writes directly to a raw disk device and can destroy the partition "
                                   "table or filesystem.");
    static constexpr std::array<std::string_view, 6> power = {"reboot", "shutdown", "poweroff",
                                                              "halt",   "init 0",   "init 6"};
    for (auto p : power)
        if (t == p) return hit(t, "This command will immediately shut down or reboot the remote server.");
    if (starts_with(t, "shutdown "))
        return hit(t, "This command will immediately shut down or reboot the remote server.");
    if (contains(t, ":(){ :|:& };:"))
        return hit("fork bomb", "This command spawns infinite background processes to freeze the operating system.");
    if (starts_with(t, "chmod ") && (contains(t, "-R 777 /") || contains(t, "777 -R /")))
        return hit("chmod -R 777 /", "This command makes all files on the system globally writable, severely "
                                     "compromising system security.");
    return CommandSafetyCheck{};
}

} // namespace kc::ssh
