#pragma once
// Small, total helpers for reading the text that remote tools print.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kc::collector {

// Lines split at each line feed, one carriage return at a line's end removed. A final line feed
// does not start another line.
std::vector<std::string_view> split_lines(std::string_view text);

// Unicode White_Space at both ends removed (UTF-8; ill-formed bytes count as non-space).
std::string_view trim(std::string_view s);
// ASCII white space (space, \t, \n, \v, \f, \r) at both ends removed: for what scripts and tools print.
std::string_view trim_ascii(std::string_view s);

// Tokens between runs of Unicode White_Space.
std::vector<std::string_view> split_whitespace(std::string_view s);

// Tokens between runs of ASCII white space, as /proc files and df print them.
std::vector<std::string_view> split_ascii_fields(std::string_view s);

// True when `s` holds something other than Unicode White_Space.
bool has_non_space(std::string_view s);

// Decimal unsigned numbers, one leading "+" allowed; anything else, or a value that does not fit, gives 0.
std::uint32_t read_u32(std::string_view s);
std::uint64_t read_u64(std::string_view s);
// A finite decimal floating-point number with an optional sign; anything else gives 0.
float read_f32(std::string_view s);

// The tokens joined with one space between each two.
std::string join(const std::vector<std::string_view>& tokens, std::size_t from);

// `text` without terminal control sequences (CSI, OSC, other ESC sequences) and without the other C0
// controls but tab and line feed: what a tool coloured must not reach a parsed field or an error text.
std::string strip_terminal_escapes(std::string_view text);

} // namespace kc::collector
