/*
 * Turns parsed JSON values into typed settings and server records, or into an error text that says
 * what was wrong. Small readers each check and convert one value; a field table binds such a
 * reader to a name and a struct member, and one generic function walks the table for both the
 * object and the array form. Reading stops at the first error, and no partly filled record is
 * returned. The settings are also written here, under the same keys the table reads, and can be
 * read straight from text, where errors gain a line and column.
 */
#include "kc/protocol/readers.hpp"

#include <array>
#include <functional>
#include <limits>

#include "kc/protocol/settings.hpp"

namespace kc::read {

using json::Value;
using T = Value::Type;

Result<std::string> text(const Value& v) {
    if (v.type != T::String) return std::unexpected(json::invalid_type(v, "a string"));
    return v.s;
}

// Null gives an empty optional. A key that is absent altogether does not come here: read_record
// then leaves the member at its initial value.
Result<std::optional<std::string>> optional_text(const Value& v) {
    if (v.type == T::Null) return std::optional<std::string>{};
    auto t = text(v);
    if (!t) return std::unexpected(t.error());
    return std::optional<std::string>(std::move(*t));
}

namespace {
// Range-checked narrowing to N. A wrong type and a value out of range give different errors: for
// u16, 65536 and -1 are invalid values, while a string is an invalid type.
template <class N> Result<N> integer(const Value& v, const char* name) {
    if (v.type == T::UInt) {
        // Both sides are widened to 64 bits unsigned, so the test is exact for signed N too: i32
        // takes 2147483647 and refuses 2147483648.
        if (v.u > static_cast<std::uint64_t>(std::numeric_limits<N>::max()))
            return std::unexpected(json::invalid_value(v, name));
        return static_cast<N>(v.u);
    }
    if (v.type == T::Int) {
        // Only the lower bound is tested, so this branch relies on an Int value not exceeding the
        // maximum of N. For unsigned N the minimum is 0 and every negative number is refused.
        if (v.i < static_cast<std::int64_t>(std::numeric_limits<N>::min()))
            return std::unexpected(json::invalid_value(v, name));
        return static_cast<N>(v.i);
    }
    return std::unexpected(json::invalid_type(v, name));
}
} // namespace

Result<std::uint16_t> u16(const Value& v) { return integer<std::uint16_t>(v, "u16"); }
Result<std::uint32_t> u32(const Value& v) { return integer<std::uint32_t>(v, "u32"); }
Result<std::int32_t> i32(const Value& v) { return integer<std::int32_t>(v, "i32"); }

Result<bool> boolean(const Value& v) {
    if (v.type != T::Bool) return std::unexpected(json::invalid_type(v, "a boolean"));
    return v.b;
}

// The type is checked here; a string in the wrong format gets the error of parse_rfc3339
// unchanged.
Result<Instant> instant(const Value& v) {
    if (v.type != T::String) return std::unexpected(json::invalid_type(v, "an RFC 3339 formatted date and time string"));
    return parse_rfc3339(v.s);
}

// Accepts the variant as a plain string, "password", or as a map with one key and a null value,
// {"password": null}. Both give the same result.
Result<AuthType> auth_type(const Value& v) {
    auto from_name = [](const std::string& s) -> Result<AuthType> {
        if (s == "private_key") return AuthType::PrivateKey;
        if (s == "password") return AuthType::Password;
        if (s == "agent") return AuthType::Agent;
        return std::unexpected("unknown variant `" + s + "`, expected one of `private_key`, `password`, `agent`");
    };
    if (v.type == T::String) return from_name(v.s);
    if (v.type == T::Object) {
        // Must come before members[0] is used: it also refuses an empty map.
        if (v.members.size() != 1) return std::unexpected(json::invalid_value(v, "map with a single key"));
        auto r = from_name(v.members[0].first);
        if (!r) return r;
        // The name has been checked by now, so an unknown variant is reported ahead of a payload
        // that is not null.
        if (v.members[0].second.type != T::Null)
            return std::unexpected(json::invalid_type(v.members[0].second, "unit"));
        return r;
    }
    return std::unexpected(json::invalid_type(v, "string or map"));
}

namespace {

// A field table drives both the object and the array form of a record.
template <class R> struct FieldSpec {
    const char* name;
    bool required;
    std::function<Result<bool>(R&, const Value&)> read; // false never returned; error carries the text
};

// Fills a value-initialised R from an object by name or from an array by position. Object keys
// that match no table entry are ignored, and errors appear in the order of the input. with_n is
// the expected-length wording for short arrays, struct_name the one for values of another type.
template <class R, std::size_t N>
Result<R> read_record(const Value& v, const std::array<FieldSpec<R>, N>& fields, const char* struct_name,
                      const char* with_n) {
    R rec{};
    if (v.type == T::Object) {
        std::array<bool, N> seen{};
        for (const auto& [key, val] : v.members) {
            for (std::size_t k = 0; k < N; ++k) {
                if (key != fields[k].name) continue;
                // A repeated key is an error even when both values are equal; the second value is
                // not read.
                if (seen[k]) return std::unexpected("duplicate field `" + key + "`");
                seen[k] = true;
                if (auto r = fields[k].read(rec, val); !r) return std::unexpected(r.error());
                break;
            }
        }
        // Runs after all members are read, so a bad value is reported before a missing field. Of
        // several missing fields, the first in table order is named.
        for (std::size_t k = 0; k < N; ++k)
            if (!seen[k] && fields[k].required) return std::unexpected(std::string("missing field `") + fields[k].name + "`");
        return rec;
    }
    if (v.type == T::Array) {
        // Elements are read before the length is judged: an array that is too short and also holds
        // a bad element reports the element.
        for (std::size_t k = 0; k < N && k < v.items.size(); ++k)
            if (auto r = fields[k].read(rec, v.items[k]); !r) return std::unexpected(r.error());
        // The array form has no way to leave out an optional field; it needs null in that place,
        // so the length must be exactly N.
        if (v.items.size() < N)
            return std::unexpected("invalid length " + std::to_string(v.items.size()) + ", expected " + with_n);
        if (v.items.size() > N)
            return std::unexpected("invalid length " + std::to_string(v.items.size()) +
                                   ", expected fewer elements in array");
        return rec;
    }
    return std::unexpected(json::invalid_type(v, struct_name));
}

// Hides the member's type behind one function signature, so strings, numbers and dates can share a
// table. The member pointer and the reader are captured by value, as the lambda outlives this
// call. A failed read leaves the member untouched.
template <class R, class F, class Reader> FieldSpec<R> field(const char* name, bool required, F R::*member, Reader reader) {
    return {name, required, [member, reader](R& rec, const Value& val) -> Result<bool> {
                auto r = reader(val);
                if (!r) return std::unexpected(r.error());
                rec.*member = std::move(*r);
                return true;
            }};
}

Result<std::optional<Instant>> optional_instant(const Value& v) {
    if (v.type == T::Null) return std::optional<Instant>{};
    auto r = instant(v);
    if (!r) return std::unexpected(r.error());
    return std::optional<Instant>(*r);
}

} // namespace

Result<ServerConfig> server_config(const Value& v) {
    using S = ServerConfig;
    // Built once, on the first call. The order of entries is the order of the array form, so
    // moving one changes how arrays are read. The count must match the entries: a spare slot would
    // have a null name, which read_record compares with keys. The number in the text below has to
    // follow too.
    static const std::array<FieldSpec<S>, 13> fields = {
        field("id", true, &S::id, text),
        field("name", true, &S::name, text),
        field("host", true, &S::host, text),
        field("port", true, &S::port, u16),
        field("username", true, &S::username, text),
        field("auth_type", true, &S::auth_type, auth_type),
        field("key_path", false, &S::key_path, optional_text),
        field("group_name", false, &S::group_name, optional_text),
        field("color_tag", false, &S::color_tag, optional_text),
        field("pinned", true, &S::pinned, boolean),
        field("os_type", false, &S::os_type, optional_text),
        field("created_at", true, &S::created_at, instant),
        field("last_accessed_at", false, &S::last_accessed_at, optional_instant),
    };
    return read_record(v, fields, "struct ServerConfig", "struct ServerConfig with 13 elements");
}

} // namespace kc::read

namespace kc {

// Keys must stay equal to those in settings_fields, where all twelve are required: a key renamed
// or dropped here makes the written object unreadable.
void write_json(json::Writer& w, const AppSettings& s) {
    w.begin_object();
    w.field("theme", s.theme);
    w.field("density", s.density);
    w.field("font_size", s.font_size);
    w.field("skip_launch_animation", s.skip_launch_animation);
    w.field("reduce_motion", s.reduce_motion);
    w.field("prewarm_pinned_servers", s.prewarm_pinned_servers);
    w.field("terminal_font", s.terminal_font);
    w.field("terminal_font_size", s.terminal_font_size);
    w.field("terminal_scrollback", s.terminal_scrollback);
    w.field("terminal_safety_mode", s.terminal_safety_mode);
    w.field("metrics_refresh_interval_ms", s.metrics_refresh_interval_ms);
    w.field("metrics_retention_days", s.metrics_retention_days);
    w.end_object();
}

namespace {
const std::array<read::FieldSpec<AppSettings>, 12>& settings_fields() {
    using S = AppSettings;
    using namespace read;
    // Since each entry is required, adding another required one makes settings text written
    // without it fail with "missing field".
    static const std::array<FieldSpec<S>, 12> fields = {
        field("theme", true, &S::theme, text),
        field("density", true, &S::density, text),
        field("font_size", true, &S::font_size, u32),
        field("skip_launch_animation", true, &S::skip_launch_animation, boolean),
        field("reduce_motion", true, &S::reduce_motion, boolean),
        field("prewarm_pinned_servers", true, &S::prewarm_pinned_servers, boolean),
        field("terminal_font", true, &S::terminal_font, text),
        field("terminal_font_size", true, &S::terminal_font_size, u32),
        field("terminal_scrollback", true, &S::terminal_scrollback, u32),
        field("terminal_safety_mode", true, &S::terminal_safety_mode, boolean),
        field("metrics_refresh_interval_ms", true, &S::metrics_refresh_interval_ms, u32),
        field("metrics_retention_days", true, &S::metrics_retention_days, u32),
    };
    return fields;
}
} // namespace

// Errors from here carry no position; read_app_settings_text adds it.
std::expected<AppSettings, std::string> read_app_settings(const json::Value& v) {
    return read::read_record(v, settings_fields(), "struct AppSettings", "struct AppSettings with 12 elements");
}

std::expected<AppSettings, std::string> read_app_settings_text(std::string_view text) {
    auto v = json::parse(text);
    if (!v) {
        // Text that holds a valid value followed by more is reported as trailing characters, like any other.
        return std::unexpected(v.error().text());
    }
    // Turns a byte offset in the text into the line and column appended to a message.
    auto at = [&](std::size_t offset, const std::string& msg) {
        auto [l, c] = json::position_of(text, offset);
        return msg + " at line " + std::to_string(l) + " column " + std::to_string(c);
    };
    // Checked before the fields are read, so a surplus element wins over a bad value among the
    // first twelve. items[12] is the thirteenth element, and the reported place is one past its
    // begin offset.
    if (v->type == json::Value::Type::Array && v->items.size() > 12)
        return std::unexpected(at(v->items[12].begin + 1, "trailing characters"));
    auto r = read_app_settings(*v);
    // Whichever field failed, the position is the end of the whole value, not that of the field.
    if (!r) return std::unexpected(at(v->end, r.error()));
    return r;
}

} // namespace kc
