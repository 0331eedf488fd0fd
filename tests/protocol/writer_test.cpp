/*
 * Pins the exact text that the JSON writer produces, since a reader of that output depends on its
 * key order, number forms and null handling. The first tests cover the building blocks that append
 * floats, timestamps and escaped strings; the later ones call to_json on whole records made of
 * them. UTF-8 repair is tested through both append_escaped and the utf8 functions, which must
 * agree on which bytes get replaced.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kc/protocol/records.hpp"
#include "kc/protocol/settings.hpp"
#include "kc/protocol/utf8.hpp"

using namespace kc;

namespace {
// append_f32 adds to the end of a given string, so starting from an empty one leaves just the
// number.
std::string f32(float v) {
    std::string s;
    json::append_f32(s, v);
    return s;
}
} // namespace

TEST(Writer, FloatForms) {
    struct Case { float v; const char* want; };
    // Whole numbers keep a ".0", and very large or small ones switch to an exponent. The digits
    // are the fewest that read back as the same float: near 123456792 floats lie 8 apart, so
    // 123456790 still rounds to it. JSON has no NaN or infinity, so those become null.
    const Case cases[] = {
        {0.1f, "0.1"},     {13.0f, "13.0"}, {0.0f, "0.0"},   {-0.0f, "-0.0"},  {12.5f, "12.5"},
        {61.4f, "61.4"},   {1e20f, "1e20"}, {1e-7f, "1e-7"}, {123456792.0f, "123456790.0"},
        {0.0001f, "0.0001"}, {-2.75f, "-2.75"}, {3.4028235e38f, "3.4028235e38"},
        {std::nanf(""), "null"}, {std::numeric_limits<float>::infinity(), "null"},
        {-std::numeric_limits<float>::infinity(), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(f32(c.v), c.want) << c.want;
}

TEST(Writer, InstantForms) {
    struct Case { std::uint32_t nanos; const char* want; };
    // The fraction has no digits, or three, six or nine: the shortest of these that loses nothing.
    // So 120'500'000 ns needs six digits, and one nanosecond more needs nine.
    const Case cases[] = {
        {0, "2024-02-29T23:59:58Z"},
        {120'000'000, "2024-02-29T23:59:58.120Z"},
        {120'500'000, "2024-02-29T23:59:58.120500Z"},
        {120'500'001, "2024-02-29T23:59:58.120500001Z"},
        {1'000, "2024-02-29T23:59:58.000001Z"},
    };
    const std::int64_t secs = 1709251198; // 2024-02-29T23:59:58Z
    for (const auto& c : cases) EXPECT_EQ(format_rfc3339({secs, c.nanos}), c.want);
    // Same instant and fraction rule, but this form writes +00:00 where the other writes Z.
    EXPECT_EQ(format_rfc3339_offset({secs, 120'000'000}), "2024-02-29T23:59:58.120+00:00");
    // One second before the epoch has to borrow across the minute, hour, day and year.
    EXPECT_EQ(format_rfc3339({-1, 0}), "1969-12-31T23:59:59Z");
}

TEST(Writer, TextEscapes) {
    std::string s;
    // The length counts bytes: fourteen single ones, then two for é and three for the euro sign.
    // The slash and 0x7F need no escape and pass through.
    json::append_escaped(s, std::string("a\"b\\c\n\t\x01\x1f/\x7f\b\f\r\xc3\xa9\xe2\x82\xac", 19));
    EXPECT_EQ(s, "\"a\\\"b\\\\c\\n\\t\\u0001\\u001f/\x7f\\b\\f\\r\xc3\xa9\xe2\x82\xac\"");
}

TEST(Writer, InvalidUtf8NeverReachesAnAnswer) {
    // One replacement stands for a correct beginning that was cut short, as in E2 82. Where the
    // second byte can never follow the first, as in ED A0 or C0 AF, the bytes are replaced one by
    // one.
    struct { std::string_view in, out; } cases[] = {
        {"bad\xff.txt", "bad\xef\xbf\xbd.txt"},
        {"\xa9x", "\xef\xbf\xbdx"},                         // a lone continuation byte
        {"\xe2\x82", "\xef\xbf\xbd"},                       // a character cut short: one replacement
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}, // an encoded surrogate
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},               // an overlong form
        {"\xf0\x9f\x9a\x80\xc3\xa9", "\xf0\x9f\x9a\x80\xc3\xa9"},   // valid ones untouched
    };
    for (const auto& c : cases) {
        std::string s;
        json::append_escaped(s, c.in);
        EXPECT_EQ(s, "\"" + std::string(c.out) + "\"") << c.in;
    }
}

// Every kind of byte at every place of the eight-byte words the fast paths read.
TEST(Writer, EscapesAndReplacesAtEveryOffset) {
    // The NUL byte is built with a count and a character, because a string made from a plain
    // literal would end before it. Space, "~" and 0x7F sit next to the ranges that need work and
    // must stay as they are.
    struct Kind {
        std::string in, out;
    } kinds[] = {
        {"\"", "\\\""}, {"\\", "\\\\"}, {"\n", "\\n"}, {std::string(1, '\0'), "\\u0000"}, {"\x1f", "\\u001f"},
        {" ", " "},     {"\x7f", "\x7f"}, {"~", "~"},  {"\xc3\xa9", "\xc3\xa9"},           {"\xff", "\xef\xbf\xbd"},
        {"\xe2\x82", "\xef\xbf\xbd"},
    };
    for (const auto& k : kinds)
        for (std::size_t len = 0; len <= 20; ++len)
            for (std::size_t at = 0; at <= len; ++at) {
                const std::string before(at, 'a'), after(len - at, 'b');
                std::string s;
                json::append_escaped(s, before + k.in + after);
                EXPECT_EQ(s, "\"" + before + k.out + after + "\"") << testing::PrintToString(before + k.in + after);
                // lossy repairs but does not escape, so its result differs from `out` where `out`
                // is an escape. For "\n" the expected text is the input itself, while for \xff it
                // is the replacement character.
                const std::string lossy_want = k.out == "\xef\xbf\xbd" || k.in == k.out ? k.out : k.in;
                // Called with a view and then with a temporary string, and both must give the same
                // text.
                EXPECT_EQ(utf8::lossy(std::string_view(before + k.in + after)), before + lossy_want + after);
                EXPECT_EQ(utf8::lossy(before + k.in + after), before + lossy_want + after);
                // Text is valid exactly when lossy has nothing to replace in it.
                EXPECT_EQ(utf8::valid(before + k.in + after), lossy_want == k.in);
            }
}

TEST(Writer, ServerConfigWritesEveryKeyInOrder) {
    // The optional fields are left unset on purpose: their keys must still appear, with null as
    // the value.
    ServerConfig c;
    c.id = "s1";
    c.name = "web";
    c.host = "10.0.0.5";
    c.port = 2222;
    c.username = "root";
    c.auth_type = AuthType::Password;
    c.created_at = {1700000000, 0};
    EXPECT_EQ(json::to_json(c),
              R"({"id":"s1","name":"web","host":"10.0.0.5","port":2222,"username":"root","auth_type":"password",)"
              R"("key_path":null,"group_name":null,"color_tag":null,"pinned":false,"os_type":null,)"
              R"("created_at":"2023-11-14T22:13:20Z","last_accessed_at":null})");
}

TEST(Writer, NestedListsAndVariants) {
    SecurityAuditReport r;
    r.score = 80;
    r.rating = "Good";
    r.timestamp = {0, 0};
    EXPECT_EQ(json::to_json(r), R"({"score":80,"rating":"Good","checks":[],"listening_ports":[],"failed_services":[],)"
                                R"("firewall_active":false,"firewall_rules_count":0,"recent_failed_attempts":0,)"
                                R"("timestamp":"1970-01-01T00:00:00Z"})");

    // An alternative without data is written as a bare string, and one with data as an object
    // whose single key names the alternative.
    EXPECT_EQ(json::to_json(HostKeyVerificationResult{HostKeyTrusted{}}), "\"Trusted\"");
    EXPECT_EQ(json::to_json(HostKeyVerificationResult{HostKeyNewHost{"ssh-ed25519", "SHA256:x"}}),
              R"({"NewHost":{"key_type":"ssh-ed25519","fingerprint":"SHA256:x"}})");
    EXPECT_EQ(json::to_json(HostKeyVerificationResult{HostKeyMismatch{"SHA256:a", "SHA256:b", "ssh-rsa"}}),
              R"({"Mismatch":{"expected_fingerprint":"SHA256:a","actual_fingerprint":"SHA256:b","key_type":"ssh-rsa"}})");

    LiveMetrics m;
    m.cpu_percent = std::nanf("");
    m.load_avg_1m = 0.1f;
    const auto j = json::to_json(m);
    EXPECT_NE(j.find(R"("cpu_percent":null)"), std::string::npos);
    EXPECT_NE(j.find(R"("ram_percent":0.0)"), std::string::npos);
    // The comma in the pattern ends the number, so a float widened to double, such as
    // 0.10000000149, would not match.
    EXPECT_NE(j.find(R"("load_avg_1m":0.1,)"), std::string::npos);

    SshExecResult e{"out", "err", -1, "/tmp"};
    EXPECT_EQ(json::to_json(e), R"({"stdout":"out","stderr":"err","exit_code":-1,"cwd":"/tmp"})");
    // This record writes its time with +00:00 where the audit report above uses Z. The 5'000'000
    // ns become .005.
    TerminalTabInfo t{"t1", "s1", "web", 80, 24, {0, 5'000'000}};
    EXPECT_EQ(json::to_json(t),
              R"({"id":"t1","server_id":"s1","title":"web","cols":80,"rows":24,"created_at":"1970-01-01T00:00:00.005+00:00"})");
}

TEST(Writer, SettingsDefaults) {
    // Fixes the default values as well as the key order, so changing a default means changing this
    // text too.
    EXPECT_EQ(json::to_json(AppSettings{}),
              R"({"theme":"system","density":"comfortable","font_size":13,"skip_launch_animation":false,)"
              R"("reduce_motion":false,"prewarm_pinned_servers":true,"terminal_font":"JetBrains Mono",)"
              R"("terminal_font_size":13,"terminal_scrollback":10000,"terminal_safety_mode":true,)"
              R"("metrics_refresh_interval_ms":2000,"metrics_retention_days":30})");
}
