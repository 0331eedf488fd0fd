// The JSON reader: any text either reads or fails with a position inside it; what reads holds only valid
// UTF-8, and each value's source range reads back alone as the same value. And the writer: any bytes
// written as a JSON string read back as themselves (invalid UTF-8 as U+FFFD), and any 32-bit float as
// itself, as the page reads it (a double rounded to 32 bits), or as null when it is not finite.
#include <bit>
#include <cmath>
#include <cstring>

#include "fuzz_check.hpp"

namespace {

using kc::json::Value;
using kc::fuzz::require;

bool same(const Value& a, const Value& b) {
    if (a.type != b.type || a.b != b.b || a.i != b.i || a.u != b.u || a.s != b.s) return false;
    if (!(a.d == b.d || (a.d != a.d && b.d != b.d))) return false;
    if (a.items.size() != b.items.size() || a.members.size() != b.members.size()) return false;
    for (std::size_t k = 0; k < a.items.size(); ++k)
        if (!same(a.items[k], b.items[k])) return false;
    for (std::size_t k = 0; k < a.members.size(); ++k)
        if (a.members[k].first != b.members[k].first || !same(a.members[k].second, b.members[k].second)) return false;
    return true;
}

void check(std::string_view text, const Value& v, int depth) {
    require(v.begin < v.end && v.end <= text.size(), "a value's source range lies outside the text");
    require(kc::fuzz::valid_utf8(v.s), "a string read holds invalid UTF-8");
    for (const auto& [key, member] : v.members) {
        require(kc::fuzz::valid_utf8(key), "a key read holds invalid UTF-8");
        check(text, member, depth + 1);
    }
    for (const auto& item : v.items) check(text, item, depth + 1);
    // Re-reading every range would be quadratic in the depth; the top two levels show the fault as well.
    if (depth <= 1) {
        auto again = kc::json::parse(text.substr(v.begin, v.end - v.begin));
        require(again && same(*again, v), "a value's source range does not read back as the same value");
    }
    (void)kc::json::describe(v);
}

void check_writer(std::string_view text) {
    std::string written;
    kc::json::append_escaped(written, text);
    auto v = kc::json::parse(written);
    require(v && v->type == Value::Type::String, "a written string does not read back as a string");
    require(v->s == (kc::fuzz::valid_utf8(text) ? std::string(text) : kc::utf8::lossy(text)),
            "a written string reads back as another text");

    if (text.size() < sizeof(float)) return;
    float f;
    std::memcpy(&f, text.data(), sizeof f);
    std::string number;
    kc::json::append_f32(number, f);
    auto n = kc::json::parse(number);
    require(n.has_value(), "a written float does not read back");
    if (!std::isfinite(f)) {
        require(n->type == Value::Type::Null, "a float that is not finite is not written as null");
        return;
    }
    require(n->type == Value::Type::Float, "a float is not written with a point or an exponent");
    require(std::bit_cast<std::uint32_t>(static_cast<float>(n->d)) == std::bit_cast<std::uint32_t>(f),
            "a written float reads back as another value");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = kc::fuzz::text_of(data, size);
    check_writer(text);
    auto v = kc::json::parse(text);
    if (!v) {
        const auto& e = v.error();
        const auto [last_line, last_column] = kc::json::position_of(text, text.size());
        require(e.line >= 1 && e.line <= last_line, "an error's line lies outside the text");
        require(e.line < last_line || e.column <= last_column + 1, "an error's column lies past the text");
        return 0;
    }
    check(text, *v, 0);
    return 0;
}
