/*
 * Runs strict Base64 decoding through two tables, one of inputs that must give exact bytes and one
 * of inputs that must fail with an exact message, and names the input in each failure.
 */
#include <gtest/gtest.h>

#include "kc/commands/files_base64.hpp"

using kc::commands::decode_base64_strict;

TEST(Base64, DecodesCanonicalInput) {
    // The expected bytes are a std::string so that they can hold NULs: "AAAA" decodes to three
    // zero bytes, which need the explicit length.
    struct Case { const char* in; std::string out; } cases[] = {
        {"", ""}, {"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"Zm9vYg==", "foob"}, {"Zm9vYmFy", "foobar"},
        {"/w==", "\xff"}, {"+/+/", "\xfb\xff\xbf"}, {"AAAA", std::string(3, '\0')},
        // Past the short-string room: 16 to 30 bytes once came back 30 long.
        {"a2MvY29tbWFuZHMvZmlsZXNfYmFzZTY0LmhwcA==", "kc/commands/files_base64.hpp"},
        {"MDEyMzQ1Njc4OWFiY2RlZg==", "0123456789abcdef"},
    };
    for (const auto& c : cases) {
        auto r = decode_base64_strict(c.in);
        // Ends the test here on a refusal, before r is dereferenced below.
        ASSERT_TRUE(r) << c.in << ": " << r.error();
        EXPECT_EQ(std::string(r->begin(), r->end()), c.out) << c.in;
    }
}

TEST(Base64, RefusesWithTheDecodersDescription) {
    // Symbols are reported as unsigned byte values and offsets count from zero. In "Zh==" the h is
    // 33, binary 100001, and one output byte takes only its top two bits, so the nonzero rest is
    // refused; g is 32 and passes.
    struct Case { const char* in; const char* error; } cases[] = {
        {"Zg", "Invalid padding"},
        {"Zg=", "Invalid padding"},
        {"Zm8", "Invalid padding"},
        {"Zg==\n", "Invalid symbol 10, offset 4."},
        {"Zm9v\nYmFy", "Invalid symbol 10, offset 4."},
        {"Zm 9v", "Invalid symbol 32, offset 2."},
        {"Zm9v-_==", "Invalid symbol 45, offset 4."},
        {"Z", "Invalid input length: 1"},
        {"Zm9vY", "Invalid input length: 5"},
        {"=", "Invalid symbol 61, offset 0."},
        {"====", "Invalid symbol 61, offset 0."},
        {"Z===", "Invalid symbol 61, offset 1."},
        {"Zg=a", "Invalid symbol 61, offset 2."},
        {"Zg==Zg==", "Invalid symbol 61, offset 2."},
        {"Zh==", "Invalid last symbol 104, offset 1."},
        {"Zm9=", "Invalid last symbol 57, offset 2."},
        {"Zm9vYh==", "Invalid last symbol 104, offset 5."},
        {"Zm9vY===", "Invalid symbol 61, offset 5."},
        {"Zm\xc3\xa9", "Invalid symbol 195, offset 2."},
    };
    for (const auto& c : cases) {
        auto r = decode_base64_strict(c.in);
        ASSERT_FALSE(r) << c.in;
        EXPECT_EQ(r.error(), c.error) << c.in;
    }
}
