/*
 * Exercises the path from a request to a finished response over a fixture table, then the
 * configuration built from the same table. A path is resolved to a table key, the stored file is
 * decompressed and checked against its recorded length, and serve adds the headers. For the page
 * it also fills in style nonces and sends a policy that names them. Expected bytes and hashes come
 * from the unpacked files under KC_FIXTURE_DIST, so the table and that directory must hold the
 * same content.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "kc/shell/assets.hpp"
#include "kc/shell/config.hpp"

namespace kc::test {
const shell::AssetTable& fixture_assets();
}

using namespace kc::shell;

namespace {

// Binary mode keeps newline translation from disturbing the byte comparison and the hashes. A file
// that cannot be opened gives an empty string, so callers see a mismatch rather than an open
// error.
std::string read_file(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string sha256_source(const std::string& bytes) {
    unsigned char md[32];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
    // Base64 turns the 32 digest bytes into 11 groups of 4, so 44 characters, and EVP_EncodeBlock
    // adds a terminating zero: 45 bytes, which fit in 64. The returned length leaves out that
    // zero.
    unsigned char b64[64];
    int len = EVP_EncodeBlock(b64, md, 32);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), len) + "'";
}

// Names are compared exactly, case included, and the first match wins. A missing header and one
// with an empty value both come back as an empty string, so callers cannot tell them apart.
std::string header(const Response& r, std::string_view name) {
    for (const auto& [k, v] : r.headers)
        if (k == name) return v;
    return {};
}

const AssetTable& table() { return kc::test::fixture_assets(); }

} // namespace

TEST(AssetLookup, PathsResolveToTableKeys) {
    struct Case {
        const char* path;
        const char* key;
    } cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/index.html", "/index.html"},
        {"/favicon.png", "/favicon.png"},
        {"/favicon.png?v=3#top", "/favicon.png"},        // query and fragment ignored
        {"/assets/index%2Dfx000001.js", "/assets/index-fx000001.js"}, // percent-decoded
        {"/assets/index%2dfx000001.css", "/assets/index-fx000001.css"},
        {"/about", "/about.html"},                        // ".html" fallback
        {"/docs", "/docs/index.html"},                    // "/index.html" fallback
        {"/docs/", "/docs/index.html"},
        {"/assets/missing-12345678.js", "/index.html"},   // unknown: the page
        {"/servers/42/overview", "/index.html"},
        {"/%", "/index.html"},                            // a broken escape stays as it is, then the page
        {"/?x=1", "/index.html"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_key(table(), c.path), c.key) << c.path;
}

TEST(AssetServe, EveryFileDecompressesToItsSource) {
    for (const auto& a : table().files) {
        std::string plain;
        ASSERT_TRUE(decompress(a, plain)) << a.key;
        // Keys start with a slash, so "/index.html" is appended to the directory without a
        // separator.
        EXPECT_EQ(plain, read_file(std::string(KC_FIXTURE_DIST) + std::string(a.key))) << a.key;
    }
}

TEST(AssetServe, ContentTypesAndOriginHeader) {
    struct Case {
        const char* path;
        const char* type;
        bool policy;
    } cases[] = {
        {"/", "text/html", true},
        {"/assets/index-fx000001.js", "text/javascript", false},
        {"/assets/event-fx000001.js", "text/javascript", false},
        {"/assets/index-fx000001.css", "text/css", false},
        {"/favicon.png", "image/png", false},
        {"/assets/inter-latin-400-normal-fx000001.woff2", "font/woff2", false},
    };
    for (const auto& c : cases) {
        Response r = serve(table(), c.path);
        EXPECT_EQ(r.status, 200) << c.path;
        EXPECT_EQ(r.content_type, c.type) << c.path;
        EXPECT_EQ(header(r, "Content-Type"), c.type) << c.path;
        EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "kestrune://localhost") << c.path;
        // Only the page row expects a policy; the scripts, the style sheet, the image and the font
        // must come without one.
        EXPECT_EQ(!header(r, "Content-Security-Policy").empty(), c.policy) << c.path;
    }
    // The requests above cover woff2 only, so the older woff type is checked on the function
    // itself.
    EXPECT_EQ(content_type_for("/assets/x.woff"), "font/woff");
}

TEST(AssetServe, PageGetsFreshNonceInElementAndPolicy) {
    // Shared by both requests: they name the same page, so a nonce kept from the first would make
    // insert report false on the second.
    std::set<std::string> seen;
    for (const char* path : {"/", "/index.html"}) {
        Response r = serve(table(), path);
        EXPECT_EQ(r.body.find(kStyleNoncePlaceholder), std::string::npos);
        std::smatch m;
        // The ASSERT ends the test before m[1] is read without a match. m points into r.body,
        // which must stay unchanged while m is in use.
        ASSERT_TRUE(std::regex_search(r.body, m, std::regex("<style nonce=\"([0-9]+)\">")));
        std::string nonce = m[1];
        EXPECT_TRUE(seen.insert(nonce).second) << "nonce repeated: " << nonce;
        std::string csp = header(r, "Content-Security-Policy");
        EXPECT_NE(csp.find("style-src 'self' 'unsafe-inline' 'nonce-" + nonce + "'"), std::string::npos) << csp;
    }
}

TEST(AssetServe, EachPlaceholderGetsItsOwnNonce) {
    int n = 0;
    // The counting generator shows that the policy reuses the values put into the body: drawing
    // again for the header would give n3 and n4.
    Response r = serve(table(), "/about", [&n] { return "n" + std::to_string(++n); });
    EXPECT_NE(r.body.find("<style nonce=\"n1\">"), std::string::npos);
    EXPECT_NE(r.body.find("<style nonce=\"n2\">"), std::string::npos);
    EXPECT_NE(header(r, "Content-Security-Policy").find("'nonce-n1' 'nonce-n2'"), std::string::npos);
}

TEST(AssetServe, PolicyKeepsDirectiveOrderAndCarriesBothScriptHashes) {
    // A fixed nonce makes the whole policy predictable, so it can be compared as one string.
    Response r = serve(table(), "/", [] { return std::string("42"); });
    std::string js = read_file(std::string(KC_FIXTURE_DIST) + "/assets/index-fx000001.js");
    std::string ev = read_file(std::string(KC_FIXTURE_DIST) + "/assets/event-fx000001.js");
    // the table lists hashes in file-name order: event module, then script module
    EXPECT_EQ(header(r, "Content-Security-Policy"),
              "default-src 'self'; script-src 'self' " + sha256_source(ev) + " " + sha256_source(js) +
                  "; style-src 'self' 'unsafe-inline' 'nonce-42'; font-src 'self' data:; img-src 'self' data:; " +
                  std::string(kConnectSrc));
}

TEST(AssetServe, NoPageMeansStatus500) {
    static const unsigned char junk[] = {1, 2, 3, 4};
    // Both entries claim 10 plain bytes, which the 4 stored bytes do not unpack to.
    const Asset broken_page[] = {{"/index.html", junk, sizeof junk, 10}, {"/a.js", junk, sizeof junk, 10}};
    AssetTable damaged{broken_page, {}};
    EXPECT_EQ(serve(damaged, "/").status, 500);
    EXPECT_EQ(serve(damaged, "/a.js").status, 500); // damaged file, and no page to fall back on
    AssetTable empty{};
    Response r = serve(empty, "/index.html");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(header(r, "Content-Security-Policy"), "");
}

TEST(AssetServe, WrongStoredLengthIsDamage) {
    const Asset* page = find_asset(table(), "/index.html");
    ASSERT_NE(page, nullptr);
    std::string out;
    Asset shorter = *page;
    // The copy keeps the packed bytes and only its recorded length is off by one. Trying one too
    // few and one too many shows that the length must match exactly, not just act as an upper
    // limit.
    shorter.plain_size -= 1;
    EXPECT_FALSE(decompress(shorter, out));
    Asset longer = *page;
    longer.plain_size += 1;
    EXPECT_FALSE(decompress(longer, out));
}

TEST(Config, BuiltOnItsOwnThreadWithTheWholeGrant) {
    auto c = build_config_on_large_stack(table());
    ASSERT_TRUE(c);
    // Exact counts are pinned here and for the scope list below, so adding or dropping an entry in
    // either has to be matched in this test.
    EXPECT_EQ(c->allowed.size(), 105u);
    EXPECT_EQ(c->identifier, "com.velmora.desktop");
    EXPECT_EQ(c->window.title, "Kestrune Console");
    EXPECT_EQ(c->fs_scope_allow.size(), 15u);
    EXPECT_EQ(c->window_icon.size(), 4096u);
    // Unlike the policy sent with the page, this one carries no script hashes and no nonce.
    EXPECT_EQ(c->csp, "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
                      "img-src 'self' data:; " + std::string(kConnectSrc));
#ifdef NDEBUG
    // The release build's policy does not name the development server.
    EXPECT_EQ(c->csp.find("1420"), std::string::npos);
#endif
}
