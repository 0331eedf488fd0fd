#pragma once
// A small JSON reader that keeps key order and repeated keys (the record readers need both), and
// reports faults with the texts the front end and the store expect.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kc::json {

struct Value {
    enum class Type { Null, Bool, Int, UInt, Float, String, Array, Object };
    Type type = Type::Null;
    bool b = false;
    std::int64_t i = 0;   // negative integers
    std::uint64_t u = 0;  // non-negative integers
    double d = 0;         // numbers with a fraction or exponent, or too large for 64 bits
    std::string s;
    std::vector<Value> items;
    std::vector<std::pair<std::string, Value>> members;
    std::size_t begin = 0, end = 0; // byte offsets in the source text

    // The destructor is defined in json.cpp, where `members` holds a complete type: clang would otherwise
    // define it while instantiating that pair, from inside the pair itself (the fuzz build uses clang).
    Value() = default;
    Value(const Value&) = default;
    Value(Value&&) noexcept = default;
    Value& operator=(const Value&) = default;
    Value& operator=(Value&&) noexcept = default;
    ~Value();

    bool is_object() const { return type == Type::Object; }
    // First member with this key, or nullptr.
    const Value* find(std::string_view key) const;
};

struct ParseError {
    std::string message;
    std::size_t line = 0, column = 0;
    std::string text() const; // "{message} at line {line} column {column}"
};

// Reads exactly one JSON value; white space may surround it, anything else after it is an error.
std::expected<Value, ParseError> parse(std::string_view text);
// The same; a long string value without escapes (an upload) takes over the text's buffer instead of a copy, and
// the text is then left empty (and the rest of it wiped).
std::expected<Value, ParseError> parse_owned(std::string&& text);
// The same for `text` inside `buffer`, which it takes over likewise.
std::expected<Value, ParseError> parse_owned(std::string&& buffer, std::string_view text);

// Line and column (1-based) of a byte offset, as the reader reports them.
std::pair<std::size_t, std::size_t> position_of(std::string_view text, std::size_t offset);

// How a value is named in mismatch texts: "null", "boolean `true`", "integer `5`", "floating point `2.5`",
// "string \"x\"", "map", "sequence".
std::string describe(const Value& v);
std::string invalid_type(const Value& v, std::string_view expected);
std::string invalid_value(const Value& v, std::string_view expected);

} // namespace kc::json
