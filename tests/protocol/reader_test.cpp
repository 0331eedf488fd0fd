/*
 * Runs JSON text through json::parse and the record readers, then compares the result with exact
 * values or exact error messages. Server and settings records are tried both as objects and as
 * positional arrays, and timestamps are read and formatted again so they can be compared as text.
 * A reader given a parsed Value reports a plain message, while read_app_settings_text starts from
 * raw text and adds the line and column. The last tests exercise the parser itself: escapes,
 * UTF-8, byte-exact columns, and parse_owned, which can give the text's own buffer to a long
 * string.
 */
#include <gtest/gtest.h>

#include "kc/protocol/json.hpp"
#include "kc/protocol/readers.hpp"
#include "kc/protocol/settings.hpp"

using namespace kc;

namespace {
// A parse failure is recorded without stopping the test, and the caller goes on with a default
// Value. The failing text is printed, so a typo in a test's JSON shows up here and not only as an
// odd reader error.
json::Value parse(const std::string& text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : json::Value{};
}

// The members have no braces around them, so a test can open the object, append members of its own
// and then close it.
const char* kServer =
    R"("id":"a","name":"n","host":"h","port":22,"username":"u","auth_type":"agent","pinned":true,"created_at":"2024-01-01T00:00:00Z")";

// An accepted record gives "ok", which equals none of the expected messages, so a case that should
// fail but passes shows up as a plain mismatch.
std::string server_error(const std::string& body) {
    auto r = read::server_config(parse(body));
    return r ? "ok" : r.error();
}
} // namespace

TEST(ReadServerConfig, Accepts) {
    // A null key_path reads as an absent value, and the unknown member "extra", nested content
    // included, is skipped without an error.
    auto r = read::server_config(parse(std::string("{") + kServer + R"(,"key_path":null,"extra":[1,{"x":2}]})"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->auth_type, AuthType::Agent);
    EXPECT_FALSE(r->key_path);
    // Writing the record back shows that the unknown member was dropped and not carried along.
    EXPECT_EQ(json::to_json(*r).find("extra"), std::string::npos);

    // In array form the thirteen elements are matched by position. This one also covers a variant
    // written as a single-key map with a null value, port 0 as a valid u16, and a space in place
    // of the "T". The time 10:00 at +02:00 must come out as 08:00 in UTC with its .123 kept.
    auto arr = read::server_config(parse(
        R"(["a","n","h",0,"u",{"agent":null},"/k",null,null,false,null,"2024-01-01 10:00:00.123+02:00",null])"));
    ASSERT_TRUE(arr) << arr.error();
    EXPECT_EQ(arr->port, 0);
    EXPECT_EQ(arr->key_path, "/k");
    EXPECT_EQ(format_rfc3339(arr->created_at), "2024-01-01T08:00:00.123Z");
}

TEST(ReadServerConfig, Messages) {
    // Still open at the end: a case adds more members and the closing brace. The duplicate cases
    // rely on the earlier copy of the member being complete and valid.
    const std::string base = std::string("{") + kServer;
    struct Case { std::string json; std::string want; };
    // Many cases hold just the member under test, which pins the order of checks: {"port":70000}
    // reports the bad value although other fields are absent, so values are judged before missing
    // fields are looked for. A second port of 70000 is reported as a duplicate, so that check
    // comes before the range check. Names are case-sensitive ("Port" leaves `port` missing), and
    // 1e2 counts as floating point although its value is whole.
    const Case cases[] = {
        {R"({"id":"a","name":"n","host":"h","port":22,"username":"u","auth_type":"agent"})", "missing field `pinned`"},
        {R"({"id":"a","name":"n","host":"h","Port":22,"username":"u","auth_type":"agent","pinned":true,"created_at":"2024-01-01T00:00:00Z"})",
         "missing field `port`"},
        {base + R"(,"id":"a"})", "duplicate field `id`"},
        {base + R"(,"port":70000})", "duplicate field `port`"},
        {R"({"port":70000})", "invalid value: integer `70000`, expected u16"},
        {R"({"port":-1})", "invalid value: integer `-1`, expected u16"},
        {R"({"port":22.5})", "invalid type: floating point `22.5`, expected u16"},
        {R"({"port":1e2})", "invalid type: floating point `100.0`, expected u16"},
        {R"({"port":"22"})", "invalid type: string \"22\", expected u16"},
        {R"({"auth_type":"Password"})", "unknown variant `Password`, expected one of `private_key`, `password`, `agent`"},
        {R"({"auth_type":{"agent":1}})", "invalid type: integer `1`, expected unit"},
        {R"({"auth_type":{}})", "invalid value: map, expected map with a single key"},
        {R"({"auth_type":7})", "invalid type: integer `7`, expected string or map"},
        {R"({"name":null})", "invalid type: null, expected a string"},
        {R"({"pinned":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"created_at":5})", "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
        {R"({"created_at":"2024-01-01"})", "premature end of input"},
        {R"({"created_at":"2024-01-01T00:00:00Zx"})", "trailing input"},
        {R"({"created_at":"2024-13-01T00:00:00Z"})", "input is out of range"},
        {R"({"created_at":"2023-02-29T00:00:00Z"})", "no possible date and time matching input"},
        {R"({"created_at":"2024-0a-01T00:00:00Z"})", "input contains invalid characters"},
        {R"(["a","n"])", "invalid length 2, expected struct ServerConfig with 13 elements"},
        {R"(["a","n","h",0,"u","agent",null,null,null,false,null,"2024-01-01T00:00:00Z",null,1])",
         "invalid length 14, expected fewer elements in array"},
        {"true", "invalid type: boolean `true`, expected struct ServerConfig"},
    };
    for (const auto& c : cases) EXPECT_EQ(server_error(c.json), c.want) << c.json;
}

TEST(ReadInstant, LenientForms) {
    // Six spellings of one instant. 12:30 at +02:30 and 05:00 at -0500 both come to 10:00 UTC.
    // Lower-case letters, a "UTC" suffix, trailing spaces and an offset without a colon are
    // accepted too.
    const char* same[] = {"2024-05-01T10:00:00Z", "2024-05-01t10:00:00z", "2024-05-01 10:00:00 UTC",
                          "2024-05-01T10:00:00 utc  ", "2024-05-01T12:30:00+02:30", "2024-05-01T05:00:00-0500"};
    for (const char* s : same) {
        auto r = parse_rfc3339(s);
        ASSERT_TRUE(r) << s << ": " << r.error();
        EXPECT_EQ(format_rfc3339(*r), "2024-05-01T10:00:00Z") << s;
    }
    // The fraction is written in groups of three digits, so .5 becomes .500.
    EXPECT_EQ(format_rfc3339(*parse_rfc3339("2024-05-01T10:00:00.5Z")), "2024-05-01T10:00:00.500Z");
    // Twelve fraction digits are cut to the nine that nanoseconds can hold, and the extra ones
    // cause no error.
    EXPECT_EQ(format_rfc3339(*parse_rfc3339("2024-05-01T10:00:00.123456789123Z")), "2024-05-01T10:00:00.123456789Z");
}

TEST(ReadAppSettings, FromArgument) {
    // All twelve members without braces. Here metrics_retention_days comes first, although the
    // writer puts it last, so the reader cannot depend on member order.
    const std::string all =
        R"("metrics_retention_days":7,"theme":"dark","density":"compact","font_size":0,"skip_launch_animation":true,)"
        R"("reduce_motion":false,"prewarm_pinned_servers":true,"terminal_font":"","terminal_font_size":13,)"
        R"("terminal_scrollback":10000,"terminal_safety_mode":true,"metrics_refresh_interval_ms":2000)";
    auto r = read_app_settings(parse("{" + all + R"(,"thirteenth":1})"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->theme, "dark");
    EXPECT_EQ(r->metrics_retention_days, 7u);
    // rfind with position 0 can match only at the start, which makes this a prefix check. It shows
    // that the output follows the writer's order and not that of the input, and that a font size
    // of 0 is kept as given.
    EXPECT_EQ(json::to_json(*r).rfind(R"({"theme":"dark","density":"compact","font_size":0,)", 0), 0u);

    struct Case { std::string json; std::string want; };
    // 4294967296 is 2^32, one more than a u32 can hold. In [1] the first element belongs to theme,
    // so the complaint is about a string and not about the array's length.
    const Case cases[] = {
        {"{}", "missing field `theme`"},
        {R"({"font_size":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"font_size":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"font_size":13.5})", "invalid type: floating point `13.5`, expected u32"},
        {R"({"theme":null})", "invalid type: null, expected a string"},
        {R"({"reduce_motion":0})", "invalid type: integer `0`, expected a boolean"},
        {R"([])", "invalid length 0, expected struct AppSettings with 12 elements"},
        {R"([1])", "invalid type: integer `1`, expected a string"},
        {R"("x")", "invalid type: string \"x\", expected struct AppSettings"},
    };
    for (const auto& c : cases) {
        auto e = read_app_settings(parse(c.json));
        ASSERT_FALSE(e) << c.json;
        EXPECT_EQ(e.error(), c.want) << c.json;
    }
    auto missing = std::string("{") + all + "}";
    // The trailing comma is part of the cut, so what remains is still valid JSON and the error
    // comes from the reader. The text must match `all` exactly: if find returned npos, replace
    // would throw.
    const std::string cut = R"("metrics_retention_days":7,)";
    missing.replace(missing.find(cut), cut.size(), "");
    EXPECT_EQ(read_app_settings(parse(missing)).error(), "missing field `metrics_retention_days`");
}

TEST(ReadAppSettings, FromStoredTextCarriesPosition) {
    // Column 2 is the closing brace, the place where the object ends without its first required
    // field.
    EXPECT_EQ(read_app_settings_text("{}").error(), "missing field `theme` at line 1 column 2");
    // Just the start of the message is compared, which leaves the column open because it depends
    // on the length of the default settings.
    EXPECT_EQ(read_app_settings_text(json::to_json(AppSettings{}) + "x").error().rfind("trailing characters at line 1", 0), 0u);
    // Whitespace before and after the value is allowed, and the defaults must survive being
    // written and read back unchanged.
    auto stored = read_app_settings_text("  " + json::to_json(AppSettings{}) + "\n ");
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, AppSettings{});
    // Paired by index with `want` below. The loop's bound comes from this array, so a new text
    // needs its message at the same place in the other one.
    const char* syntax[] = {"{", "", "{\"theme\" 1}", "{1:2}", "[1,]", "{\"a\":1,}", "{\"a\":1 \"b\":2}"};
    const char* want[] = {"EOF while parsing an object", "EOF while parsing a value", "expected `:`",
                          "key must be a string", "trailing comma", "trailing comma", "expected `,` or `}`"};
    for (std::size_t k = 0; k < std::size(syntax); ++k) {
        auto e = read_app_settings_text(syntax[k]);
        ASSERT_FALSE(e);
        EXPECT_EQ(e.error().rfind(want[k], 0), 0u) << syntax[k] << " -> " << e.error();
        EXPECT_NE(e.error().find(" at line "), std::string::npos);
    }
}

TEST(JsonReader, SurrogatesAndDepth) {
    auto v = json::parse(R"(["\ud83d\ude00\u00e9\n"])");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->items[0].s, "\xF0\x9F\x98\x80\xC3\xA9\n");
    EXPECT_FALSE(json::parse(R"("\ud83d")"));
    // Deep nesting has to come back as an error and not use up the stack.
    EXPECT_FALSE(json::parse(std::string(10000, '[')));
    // A raw control byte inside a string is refused, as are a leading zero and a number too large
    // for a double below.
    EXPECT_FALSE(json::parse("\"a\x01\""));
    EXPECT_FALSE(json::parse("01"));
    EXPECT_FALSE(json::parse("1e999"));
}

// Text that is not UTF-8 is refused where it stands; well-formed text of every length passes unchanged.
TEST(JsonReader, RefusesTextThatIsNotUtf8) {
    // The last character of the first text is U+10FFFF, the highest code point. The second text is
    // U+FFFD itself, which is valid input even though it is also used to mark replaced bytes.
    for (const char* good : {"\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF\"", "\"\xEF\xBF\xBD\""}) {
        auto v = json::parse(good);
        ASSERT_TRUE(v) << good;
        EXPECT_EQ("\"" + v->s + "\"", good);
    }
    // Columns count bytes from 1, so the opening quote is column 1 and the first byte of the
    // string is column 2. A broken sequence is reported at its lead byte: in "ab\xC3" that is
    // column 4, not the closing quote at column 5.
    struct Case {
        std::string text;
        std::size_t column;
    } bad[] = {
        {"\"\xFF\"", 2},                 // never a UTF-8 byte
        {"\"ab\xC3\"", 4},               // cut short by the closing quote
        {"\"\xC0\xAF\"", 2},             // overlong "/"
        {"\"\xE0\x80\xAF\"", 2},         // overlong, three bytes
        {"\"\xED\xA0\x80\"", 2},         // a surrogate, encoded
        {"\"\xF4\x90\x80\x80\"", 2},     // above U+10FFFF
        {"{\"k\xFE\":1}", 4},            // in a key too
        {"\"\xE2\x82", 2},               // at the end of the text
    };
    for (const auto& c : bad) {
        auto v = json::parse(c.text);
        ASSERT_FALSE(v) << c.text;
        EXPECT_EQ(v.error().message, "invalid UTF-8 in a string") << c.text;
        EXPECT_EQ(v.error().column, c.column) << c.text;
    }
}

// Plain runs are skipped a word at a time: every kind of byte that ends a run is found at every offset of a word,
// in strings of every length around a word's size, and the column of a refusal is where the byte stands.
TEST(JsonReader, FindsWhatEndsAPlainRunAtEveryOffset) {
    // The byte 0x7F is here as a near miss, since it must pass as plain text. An incomplete \xC3
    // has to be refused whether a "b" or the closing quote follows it.
    struct Kind {
        std::string raw;  // as written inside the JSON string
        std::string want; // what the string holds; empty when the text is refused
    } kinds[] = {
        {"\\\"", "\""}, {"\\\\", "\\"}, {"\\n", "\n"}, {"\xC3\xA9", "\xC3\xA9"}, {"\x7F", "\x7F"},
        {"\x1F", ""},   {"\t", ""},     {"\xFF", ""},  {"\xC3", ""},
    };
    for (const auto& k : kinds)
        for (std::size_t len = 0; len <= 20; ++len)
            for (std::size_t at = 0; at <= len; ++at) {
                // Different letters before and after the special bytes make a lost, repeated or
                // shifted byte visible in the comparison.
                const std::string before(at, 'a'), after(len - at, 'b');
                const std::string text = "\"" + before + k.raw + after + "\"";
                auto v = json::parse(text);
                if (k.want.empty()) {
                    ASSERT_FALSE(v) << testing::PrintToString(text);
                    // The opening quote takes column 1 and the plain run takes `at` columns, so
                    // with at = 3 the refused byte stands in column 5.
                    EXPECT_EQ(v.error().column, at + 2) << testing::PrintToString(text);
                } else {
                    ASSERT_TRUE(v) << testing::PrintToString(text);
                    EXPECT_EQ(v->s, before + k.want + after) << testing::PrintToString(text);
                }
            }
}

// A text handed over keeps its buffer for one long plain string (an upload), moved to the front; everything
// else reads as from a view, and a refused text is left as it was.
TEST(JsonReader, OwnedTextGivesItsBufferToALongString) {
    // Two mebibytes of plain text. The second string ends in an escape, which has to be decoded,
    // so its value is not a plain slice of the buffer.
    const std::string big(2u << 20, 'x'), escaped = big + "\\n";
    struct Case {
        std::string prefix, json;
        std::string want; // the value of args.data; empty when refused
        bool taken;       // whether the buffer went to that value
    } cases[] = {
        {"", R"({"cmd":"up","args":{"data":")" + big + R"("}})", big, true},
        {"upload ", R"({"args":{"data":")" + big + R"("}, "n":[1,"a"]})", big, true},
        {"", R"({"args":{"data":")" + escaped + R"("}})", big + "\n", false},
        {"", R"({"args":{"data":"short"}})", "short", false},
        {"", R"({"args":{"data":")" + big + R"("}} x)", "", false},
    };
    for (const auto& c : cases) {
        // The JSON is just a slice of the buffer, with text before it in one case and another line
        // after it, as when a message is cut out of a larger input.
        std::string buffer = c.prefix + c.json + "\nnext line";
        // Taken before the call, so that afterwards the address tells whether the value owns this
        // very buffer or a copy.
        const char* at = buffer.data();
        // std::move is only a cast, so the view in the second argument still sees the full text.
        // This, and the later looks at `buffer`, hold only while parse_owned takes the string by
        // reference.
        auto v = json::parse_owned(std::move(buffer), std::string_view(buffer).substr(c.prefix.size(), c.json.size()));
        if (c.want.empty()) {
            EXPECT_FALSE(v);
            EXPECT_EQ(buffer, c.prefix + c.json + "\nnext line");
            continue;
        }
        ASSERT_TRUE(v);
        const json::Value* data = v->find("args")->find("data");
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->s, c.want);
        // The value began further into the buffer, after the prefix and the opening JSON. Finding
        // it at the buffer's first byte shows that the text was shifted to the front in place.
        EXPECT_EQ(data->s.data() == at, c.taken);
        EXPECT_EQ(buffer.empty(), c.taken);
    }
}
