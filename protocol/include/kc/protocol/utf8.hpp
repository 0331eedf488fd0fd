#pragma once
// UTF-8 checks shared by everything that turns bytes into text.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kc::utf8 {

// At s[i], a byte of 0x80 or more: the length of the well-formed character that starts there (2-4), or 0
// when there is none; `bad` is then the length of the maximal invalid prefix, which stands for one U+FFFD.
std::size_t char_at(std::string_view s, std::size_t i, std::size_t& bad);

// The first index at or after `i` that holds a byte of 0x80 or more, or the size.
std::size_t ascii_prefix(std::string_view s, std::size_t i);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool valid(std::string_view bytes);

// Bytes to text: UTF-8 kept, every invalid sequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);
// The same, keeping the buffer (no copy) when the bytes are already valid.
std::string lossy(std::string&& bytes);

// An environment variable that is set and valid UTF-8.
std::optional<std::string> env_text(const char* name);

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

} // namespace kc::utf8
