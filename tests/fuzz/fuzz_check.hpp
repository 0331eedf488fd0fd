#pragma once
// What the targets check beyond "no crash, no undefined behaviour": whatever was read reaches the page as
// valid UTF-8, and texts said to be UTF-8 are.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kc/protocol/json.hpp"
#include "kc/protocol/json_writer.hpp"
#include "kc/protocol/utf8.hpp"

namespace kc::fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

inline void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

inline bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t bad = 0;
        const std::size_t len = utf8::char_at(s, i, bad);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

// The value as a command's answer carries it. That written text reads back is the json target's to show.
template <class T> void require_answer(const T& value) {
    require(valid_utf8(json::to_json(value)), "an answer holds invalid UTF-8");
}

// The value written as JSON by our own writer and read back by our own reader.
template <class T> json::Value written_and_read(const T& value) {
    auto v = json::parse(json::to_json(value));
    require(v.has_value(), "a written value does not read back as JSON");
    return std::move(*v);
}

// The first line of the input, at most `limit` bytes: a second, shorter text for the reader under test.
inline std::string_view first_line(std::string_view text, std::size_t limit) {
    return text.substr(0, std::min(text.find('\n'), limit));
}

} // namespace kc::fuzz
