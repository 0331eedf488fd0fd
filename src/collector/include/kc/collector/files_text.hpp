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

// Byte ranges [begin, end) of the columns of `line` split at runs of white space.
std::vector<std::pair<std::size_t, std::size_t>> columns(std::string_view line);

// Lines split at line feeds, a carriage return before a line feed removed; no empty line after a final
// line feed.
std::vector<std::string_view> lines(std::string_view text);

} // namespace kc::collector::unicode_ws
