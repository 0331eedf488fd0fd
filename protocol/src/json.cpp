/*
 * Turns JSON text into a tree of Values by recursive descent, and words the messages for values of
 * the wrong kind. One cursor moves forward through the text: run() calls value(), which calls
 * array() or object(), which call value() again for each element. A failing step stores its
 * message and position in err_ and returns false, and the callers pass that up at once, so the
 * first fault is the one reported. With parse_owned a long string is only noted while reading; its
 * buffer is taken over after the whole text has been accepted, because the parser still reads from
 * it until then.
 */
#include "kc/protocol/json.hpp"
#include "kc/protocol/utf8.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "plain_words.hpp"

namespace kc::json {

Value::~Value() = default;

// A linear scan in source order: for {"a":1,"a":2} the key "a" gives 1. To notice a repeated key,
// walk `members` instead. A value that is no object has no members and gives nullptr. The pointer
// is into this Value and lasts no longer than its members stay in place.
const Value* Value::find(std::string_view key) const {
    for (const auto& [k, v] : members)
        if (k == key) return &v;
    return nullptr;
}

std::string ParseError::text() const {
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::pair<std::size_t, std::size_t> position_of(std::string_view text, std::size_t offset) {
    std::size_t line = 1, col = 0;
    for (std::size_t k = 0; k < offset && k < text.size(); ++k) {
        if (text[k] == '\n') { ++line; col = 0; }
        else ++col;
    }
    return {line, col};
}

namespace {

// The outermost container has depth 1, so 128 nested ones are read and the 129th fails. This
// bounds the recursion of the parser, and also that of keep() and of the destructor over the
// finished tree.
constexpr int kMaxDepth = 128;

// Good for one run: the cursor, the kept range and the error are not reset. The text must stay
// alive and unchanged until run() returns.
class Parser {
public:
    // `owned`, when given, must be the string that `t` points into, since keep() computes an
    // offset between the two.
    explicit Parser(std::string_view t, std::string* owned = nullptr) : t_(t), owned_(owned) {}

    std::expected<Value, ParseError> run() {
        Value v;
        if (!value(v, 0)) return std::unexpected(err_);
        skip_ws();
        if (i_ < t_.size()) return fail_at(i_ + 1, "trailing characters");
        // This has to be the last step: keep() moves and overwrites the bytes t_ views, so nothing
        // can be read or located afterwards. A failed parse returns earlier and leaves the
        // caller's buffer as it was.
        if (kept_) keep(v);
        return v;
    }

private:
    std::unexpected<ParseError> fail_at(std::size_t offset, const char* msg) {
        auto [l, c] = position_of(t_, offset);
        err_ = ParseError{msg, l, c};
        return std::unexpected(err_);
    }
    // Blames the byte at the cursor, or the last byte when the text has run out. So "[x" and "[1"
    // both fail at column 2, the first for the x, the second for its missing end.
    bool fail(const char* msg) {
        fail_at(i_ + (i_ < t_.size() ? 1 : 0), msg);
        return false;
    }
    void skip_ws() {
        while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
    }

    // `depth` is the number of containers around this value. The Value passed in must be fresh,
    // because fields that a kind doesn't set, such as `b` for false, rely on their defaults.
    bool value(Value& v, int depth) {
        skip_ws();
        if (i_ >= t_.size()) return fail("EOF while parsing a value");
        // Taken after the blanks, so it is the index of the value's first byte; for a string that
        // is its opening quote, which keep() relies on.
        v.begin = i_;
        bool ok;
        switch (t_[i_]) {
        case 'n': ok = ident("null"); v.type = Value::Type::Null; break;
        case 't': ok = ident("true"); v.type = Value::Type::Bool; v.b = true; break;
        case 'f': ok = ident("false"); v.type = Value::Type::Bool; break;
        // The flag marks a value rather than an object key; a key never takes over the buffer.
        case '"': v.type = Value::Type::String; ok = string(v.s, true); break;
        case '[': ok = array(v, depth + 1); break;
        case '{': ok = object(v, depth + 1); break;
        default:
            if (t_[i_] == '-' || (t_[i_] >= '0' && t_[i_] <= '9')) ok = number(v);
            else ok = fail("expected value");
        }
        v.end = i_;
        return ok;
    }

    // Checks just the letters of the word: "nul" fails as cut short, "nulx" as a wrong word, while
    // "nullx" passes here and fails in the caller on the x.
    bool ident(std::string_view word) {
        for (char c : word) {
            if (i_ >= t_.size()) return fail("EOF while parsing a value");
            if (t_[i_] != c) return fail("expected ident");
            ++i_;
        }
        return true;
    }

    // Walks the JSON number grammar first and converts afterwards, so forms the conversion
    // functions would take, such as "01" or "1.", are refused here.
    bool number(Value& v) {
        std::size_t start = i_;
        bool neg = t_[i_] == '-';
        if (neg) ++i_;
        if (i_ >= t_.size()) return fail("EOF while parsing a value");
        if (t_[i_] == '0') {
            ++i_;
            if (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') return fail("invalid number");
        } else if (t_[i_] >= '1' && t_[i_] <= '9') {
            while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
        } else {
            return fail("invalid number");
        }
        bool is_float = false;
        if (i_ < t_.size() && t_[i_] == '.') {
            is_float = true;
            ++i_;
            if (i_ >= t_.size()) return fail("EOF while parsing a value");
            if (!(t_[i_] >= '0' && t_[i_] <= '9')) return fail("invalid number");
            while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
        }
        if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
            is_float = true;
            ++i_;
            if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
            if (i_ >= t_.size()) return fail("EOF while parsing a value");
            if (!(t_[i_] >= '0' && t_[i_] <= '9')) return fail("invalid number");
            while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
        }
        std::string_view text = t_.substr(start, i_ - start);
        // Whole numbers stay exact while they fit 64 bits. One that doesn't, such as
        // 18446744073709551616, drops through to the double below.
        if (!is_float) {
            if (neg) {
                std::int64_t x;
                auto r = std::from_chars(text.data(), text.data() + text.size(), x);
                if (r.ec == std::errc() && r.ptr == text.data() + text.size()) {
                    // "-0" becomes UInt 0, so the type Int implies a value below zero.
                    v.type = x == 0 ? Value::Type::UInt : Value::Type::Int;
                    v.i = x;
                    v.u = 0;
                    return true;
                }
            } else {
                std::uint64_t x;
                auto r = std::from_chars(text.data(), text.data() + text.size(), x);
                if (r.ec == std::errc() && r.ptr == text.data() + text.size()) {
                    v.type = Value::Type::UInt;
                    v.u = x;
                    return true;
                }
            }
        }
        // strtod needs a terminating zero, which a view into the text doesn't have, hence the
        // copy.
        double d = std::strtod(std::string(text).c_str(), nullptr);
        if (!std::isfinite(d)) {
            // For a number like 1e400 the cursor goes back so that the error points at the start
            // of the number instead of behind it.
            i_ = start;
            return fail("number out of range");
        }
        v.type = Value::Type::Float;
        v.d = d;
        return true;
    }

    // Reads exactly four hex digits and leaves the cursor behind them, or on the byte that is no
    // digit.
    bool hex4(unsigned& out) {
        out = 0;
        for (int k = 0; k < 4; ++k) {
            if (i_ >= t_.size()) return fail("EOF while parsing a string");
            char c = t_[i_];
            unsigned d;
            if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
            else return fail("invalid escape");
            out = out * 16 + d;
            ++i_;
        }
        return true;
    }

    // Expects a code point up to 0x10FFFF that is no surrogate; string() sees to both. 0x20AC, for
    // example, takes the three-byte branch and gives E2 82 AC.
    static void put_utf8(std::string& s, unsigned cp) {
        if (cp < 0x80) s += static_cast<char>(cp);
        else if (cp < 0x800) {
            s += static_cast<char>(0xC0 | (cp >> 6));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            s += static_cast<char>(0xE0 | (cp >> 12));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | (cp >> 18));
            s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Jumps over ordinary bytes. It may stop early: string() looks at the byte it stopped on and,
    // if that is plain ASCII, steps over it and calls again.
    static std::size_t skip_plain(std::string_view t, std::size_t i) { return detail::skip_plain(t, i); }

    // A string value of this size or more without escapes takes the owned text's buffer instead of a copy.
    static constexpr std::size_t kKeepAt = 1u << 20;

    // Each round finds a stretch without escapes, copies it in one piece, and then handles the
    // quote or the backslash that ended it. Keys and values both come through here with the cursor
    // on the opening quote.
    bool string(std::string& out, bool is_value = false) {
        const std::size_t open = ++i_; // past the opening quote
        for (;;) {
            std::size_t run = i_;
            i_ = skip_plain(t_, i_);
            while (i_ < t_.size() && t_[i_] != '"' && t_[i_] != '\\' && static_cast<unsigned char>(t_[i_]) >= 0x20) {
                if (static_cast<unsigned char>(t_[i_]) < 0x80) {
                    i_ = skip_plain(t_, i_ + 1);
                    continue;
                }
                std::size_t bad = 0;
                // Checked byte by byte here so that the stretch copied below, and with it the
                // result, is well-formed UTF-8.
                std::size_t len = utf8::char_at(t_, i_, bad);
                if (len == 0) return fail("invalid UTF-8 in a string");
                i_ += len;
            }
            if (i_ >= t_.size()) return fail("EOF while parsing a string");
            char c = t_[i_];
            // run == open holds only while no escape has been met, so the bytes in the text are
            // the string itself. There is one buffer to give away, so the first string that
            // qualifies gets it and later ones are copied. `out` stays empty until keep().
            if (c == '"' && is_value && owned_ && !kept_ && run == open && i_ - run >= kKeepAt) {
                kept_ = std::pair(run, i_ - run); // filled in once the whole text has been read
                ++i_;
                return true;
            }
            out.append(t_.substr(run, i_ - run));
            if (c == '"') {
                ++i_;
                return true;
            }
            // The loop above stops at a quote, a backslash or a byte below 0x20, so what is left
            // here is a control byte. 0x7F is accepted.
            if (c != '\\') return fail("control character (\\u0000-\\u001F) found while parsing a string");
            ++i_;
            if (i_ >= t_.size()) return fail("EOF while parsing a string");
            char e = t_[i_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned cp;
                if (!hex4(cp)) return false;
                // A low surrogate can't come first; it is valid only as the second half consumed
                // below.
                if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return fail("lone leading surrogate in hex escape");
                }
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (i_ + 1 >= t_.size() || t_[i_] != '\\' || t_[i_ + 1] != 'u') {
                        if (i_ >= t_.size()) return fail("EOF while parsing a string");
                        return fail("unexpected end of hex escape");
                    }
                    i_ += 2;
                    unsigned lo;
                    if (!hex4(lo)) return false;
                    if (lo < 0xDC00 || lo > 0xDFFF) return fail("lone leading surrogate in hex escape");
                    // Joins the two halves: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                }
                put_utf8(out, cp);
                break;
            }
            // The cursor is already past the letter; stepping back makes the error point at it.
            default: --i_; return fail("invalid escape");
            }
        }
    }

    // Past the opening bracket of an array or object and the blanks after it; `closed` when it ends at once.
    bool enter(Value& v, Value::Type type, char close, int depth, bool& closed) {
        // Tested before the cursor moves, so the error points at the bracket that is one level too
        // deep.
        if (depth > kMaxDepth) return fail("recursion limit exceeded");
        v.type = type;
        ++i_;
        skip_ws();
        closed = i_ < t_.size() && t_[i_] == close;
        if (closed) ++i_;
        return true;
    }

    // After an element: the closing bracket ends the container (`closed`), a comma goes on, anything else fails.
    bool next(char close, const char* eof, const char* expected, bool& closed) {
        skip_ws();
        if (i_ >= t_.size()) return fail(eof);
        closed = t_[i_] == close;
        if (!closed && t_[i_] != ',') return fail(expected);
        // Steps over the comma as well as the closing bracket; `closed` tells the caller which it
        // was.
        ++i_;
        return true;
    }

    bool array(Value& v, int depth) {
        bool closed = false;
        if (!enter(v, Value::Type::Array, ']', depth, closed)) return false;
        if (closed) return true;
        for (;;) {
            Value e;
            if (!value(e, depth)) return false;
            v.items.push_back(std::move(e));
            if (!next(']', "EOF while parsing a list", "expected `,` or `]`", closed)) return false;
            if (closed) return true;
            skip_ws();
            // Without this test value() would meet the bracket and report "expected value"
            // instead.
            if (i_ < t_.size() && t_[i_] == ']') return fail("trailing comma");
        }
    }

    bool object(Value& v, int depth) {
        bool closed = false;
        if (!enter(v, Value::Type::Object, '}', depth, closed)) return false;
        if (closed) return true;
        for (;;) {
            skip_ws();
            if (i_ >= t_.size()) return fail("EOF while parsing an object");
            // An empty object has already ended in enter(), so a closing brace at this point must
            // follow a comma.
            if (t_[i_] != '"') return fail(t_[i_] == '}' ? "trailing comma" : "key must be a string");
            std::string key;
            if (!string(key)) return false;
            skip_ws();
            if (i_ >= t_.size()) return fail("EOF while parsing an object");
            if (t_[i_] != ':') return fail("expected `:`");
            ++i_;
            Value e;
            if (!value(e, depth)) return false;
            // Appended without looking for an equal key, which is how repeated keys and their
            // order survive.
            v.members.emplace_back(std::move(key), std::move(e));
            if (!next('}', "EOF while parsing an object", "expected `,` or `}`", closed)) return false;
            if (closed) return true;
        }
    }

    // The kept string's value (it begins at its quote) gets the owned buffer, its text moved to the front
    // in place; the rest of the call's text is wiped, since a call can carry secrets.
    void keep(Value& root) {
        const auto [at, size] = *kept_;
        Value* found = nullptr;
        // A lambda can't name itself, so it receives itself as `self` to recurse. Once the string
        // is found, the remaining calls return at once.
        auto find = [&](auto& self, Value& v) -> void {
            if (found) return;
            if (v.type == Value::Type::String && v.begin + 1 == at) found = &v;
            for (auto& e : v.items) self(self, e);
            for (auto& [k, e] : v.members) self(self, e);
        };
        find(find, root);
        if (!found) return;
        // A string this long lives on the heap, so the move hands over the same block and
        // t_.data() still points into it for the subtraction below.
        std::string text = std::move(*owned_);
        // The parsed text may start inside the buffer. With 10 bytes before {"d":"..."} the string
        // starts at index 6 of the text, so at 16 of the buffer.
        const std::size_t from = static_cast<std::size_t>(t_.data() - text.data()) + at;
        // memmove, because source and target overlap when the string is longer than what precedes
        // it.
        std::memmove(text.data(), text.data() + from, size);
        // Must come before the resize, which lowers the length but leaves the old bytes in the
        // block.
        std::memset(text.data() + size, 0, text.size() - size);
        text.resize(size);
        // `begin` and `end` throughout the tree still count in the original text, which no longer
        // exists after this.
        found->s = std::move(text);
    }

    std::string_view t_;
    std::string* owned_ = nullptr;
    // Start and size, within t_, of the one string that will take the buffer; it stays empty when
    // none qualifies.
    std::optional<std::pair<std::size_t, std::size_t>> kept_;
    // Index of the next unread byte, and the place fail() reports.
    std::size_t i_ = 0;
    ParseError err_;
};

std::string debug_string(std::string_view s) {
    std::string out = "\"";
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                out += buf;
            } else {
                out += ch;
            }
        }
    }
    return out + "\"";
}

} // namespace

std::expected<Value, ParseError> parse(std::string_view text) { return Parser(text).run(); }

// `text` must lie within `buffer`. The rvalue reference moves nothing by itself; the buffer is
// emptied in keep(), and only if a string was kept.
std::expected<Value, ParseError> parse_owned(std::string&& buffer, std::string_view text) {
    return Parser(text, &buffer).run();
}

// std::move is just a cast, so the view made from `text` in the same call still sees the full
// string, whatever the order of the arguments.
std::expected<Value, ParseError> parse_owned(std::string&& text) { return parse_owned(std::move(text), text); }

std::string describe(const Value& v) {
    switch (v.type) {
    case Value::Type::Null: return "null";
    case Value::Type::Bool: return std::string("boolean `") + (v.b ? "true" : "false") + "`";
    case Value::Type::Int: return "integer `" + std::to_string(v.i) + "`";
    case Value::Type::UInt: return "integer `" + std::to_string(v.u) + "`";
    case Value::Type::Float: {
        // Fixed notation has no exponent, so the largest doubles need 309 digits and the smallest
        // over 320 characters; 400 holds both.
        char buf[400];
        auto r = std::to_chars(buf, buf + sizeof buf, v.d, std::chars_format::fixed);
        std::string s(buf, r.ptr);
        // Keeps a float distinguishable from an integer: 1e3 is shown as 1000.0.
        if (s.find('.') == std::string::npos) s += ".0";
        return "floating point `" + s + "`";
    }
    case Value::Type::String: return "string " + debug_string(v.s);
    case Value::Type::Array: return "sequence";
    case Value::Type::Object: return "map";
    }
    return "value";
}

// For a value of the wrong kind: a JSON "x" with `expected` "u16" gives: invalid type: string "x",
// expected u16. `expected` is inserted as given, so the caller words it.
std::string invalid_type(const Value& v, std::string_view expected) {
    return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

// The same pattern for a value of an acceptable kind but with unacceptable content, for instance:
// invalid value: integer `70000`, expected u16.
std::string invalid_value(const Value& v, std::string_view expected) {
    return "invalid value: " + describe(v) + ", expected " + std::string(expected);
}

} // namespace kc::json
