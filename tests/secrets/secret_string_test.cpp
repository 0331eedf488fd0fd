/*
 * Builds SecretString objects in raw byte arrays, so that their storage can be searched after a
 * move, an assignment or a wipe. Text that is still found there is a secret left in memory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <new>

#include "kc/secrets/secret_string.hpp"

using kc::secrets::SecretString;

namespace {
// std::search returns the end of the range when the text does not occur.
bool holds(const unsigned char* bytes, std::size_t n, std::string_view text) {
    return std::search(bytes, bytes + n, text.begin(), text.end()) != bytes + n;
}
} // namespace

// A short secret lives inside the string object itself; moving it out must leave none of its bytes behind.
TEST(SecretString, MovingAShortSecretLeavesNoBytesBehind) {
    for (int assign = 0; assign < 2; ++assign) {
        alignas(SecretString) unsigned char raw[sizeof(SecretString)];
        auto* from = new (raw) SecretString(std::string("hunter2"));
        // Confirms that the text really lies inside the object, or the later check would prove
        // nothing. The first letter is left out because emptying a string may overwrite just that
        // byte and leave the rest.
        ASSERT_TRUE(holds(raw, sizeof raw, "unter2"));
        SecretString to;
        if (assign) to = std::move(*from);
        else new (&to) SecretString(std::move(*from));
        EXPECT_EQ(to.expose(), "hunter2");
        EXPECT_FALSE(holds(raw, sizeof raw, "unter2")) << (assign ? "assignment" : "construction");
        // An object made with placement new is not destroyed by itself.
        from->~SecretString();
    }
}

TEST(SecretString, ReplacingAndWipingClearTheBuffer) {
    alignas(SecretString) unsigned char raw[sizeof(SecretString)];
    auto* s = new (raw) SecretString(std::string("pass1234"));
    *s = SecretString(std::string("ab"));
    EXPECT_EQ(s->expose(), "ab");
    EXPECT_FALSE(holds(raw, sizeof raw, "ss1234"));
    s->wipe();
    EXPECT_TRUE(s->empty());
    s->~SecretString();
}
