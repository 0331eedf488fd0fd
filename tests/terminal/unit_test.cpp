#include <gtest/gtest.h>

#include <string>

#include "kc/ssh/pty_sessions.hpp"

using kc::ssh::utf8_complete_prefix;

TEST(Utf8CompletePrefix, CarriesOnlyWhatMoreBytesCanComplete) {
    struct Case {
        std::string bytes;
        std::size_t now;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"ab\xC3", 2},                 // lead of a 2-byte character
        {"ab\xC3\xA9", 4},             // complete
        {"\xE2\x82", 0},               // 2 of 3
        {"x\xE2", 1},                  // 1 of 3
        {"x\xE2\x82\xAC", 4},          // complete euro sign
        {"x\xF0\x9F\x98", 1},          // 3 of 4
        {"x\xF0\x9F\x98\x80", 5},      // complete
        {"x\xE0\x80", 3},              // overlong start: never valid, converted now
        {"x\xED\xA0", 3},              // surrogate start: never valid
        {"x\xF4\x90", 3},              // beyond U+10FFFF
        {"x\xF5", 2},                  // no character starts with F5
        {"x\xC0", 2},                  // nor with C0
        {"x\x80\x80\x80", 4},          // stray continuation bytes
        {"\xC3\xA9\xC3", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_complete_prefix(c.bytes), c.now) << testing::PrintToString(c.bytes);
}

TEST(TerminalCommandLine, OptionsKeyAndDestination) {
    kc::ServerConfig s;
    s.port = 2202;
    s.username = "-oProxyCommand=x";
    s.host = "h.example";
    auto argv = kc::ssh::terminal_ssh_argv(s, std::string("/k/id"));
    std::vector<std::string> want = {
        "ssh", "-tt", "-p", "2202",
        "-o", "ConnectTimeout=10", "-o", "ServerAliveInterval=15", "-o", "ServerAliveCountMax=3",
        "-o", "StrictHostKeyChecking=accept-new", "-o", "IPQoS=lowdelay", "-o", "TCPKeepAlive=yes",
        "-o", "Compression=no", "-o", "LogLevel=ERROR", "-o", "CanonicalizeHostname=no",
        "-o", "SendEnv=TERM COLORTERM", "-o", "Ciphers=chacha20-poly1305@openssh.com,aes128-gcm@openssh.com,aes128-ctr",
        "-i", "/k/id", "--", "-oProxyCommand=x@h.example", kc::ssh::terminal_remote_command()};
    EXPECT_EQ(argv, want);
    auto no_key = kc::ssh::terminal_ssh_argv(s, std::nullopt);
    EXPECT_EQ(no_key.size(), want.size() - 2);
    EXPECT_EQ(std::find(no_key.begin(), no_key.end(), "-i"), no_key.end());
}

TEST(TerminalLoginScript, OneLineWithTheTypedTextColour) {
    auto s = kc::ssh::terminal_login_script();
    EXPECT_EQ(s.find('\n'), std::string::npos);
    // Both prompts end in a raw escape byte that colours what the user types.
    const std::string typed = " \\[\x1b[1;32m\\]'";
    std::size_t n = 0, p = 0;
    while ((p = s.find(typed, p)) != std::string::npos) ++n, ++p;
    EXPECT_EQ(n, 2u);
    EXPECT_TRUE(s.ends_with("exec /bin/bash -i; else exec ${SHELL:-sh}; fi"));
}
