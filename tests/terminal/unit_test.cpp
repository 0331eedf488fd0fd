#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kc/ssh/pty_sessions.hpp"

#include <sys/wait.h>
#include <unistd.h>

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
    auto argv = kc::ssh::terminal_ssh_argv(s, std::string("/k/id"), "n0nce");
    std::vector<std::string> want = {
        "ssh", "-tt", "-p", "2202",
        "-o", "ConnectTimeout=10", "-o", "ServerAliveInterval=15", "-o", "ServerAliveCountMax=3",
        "-o", "StrictHostKeyChecking=accept-new", "-o", "IPQoS=lowdelay", "-o", "TCPKeepAlive=yes",
        "-o", "Compression=no", "-o", "LogLevel=ERROR", "-o", "CanonicalizeHostname=no",
        "-o", "SendEnv=TERM COLORTERM", "-o", "Ciphers=chacha20-poly1305@openssh.com,aes128-gcm@openssh.com,aes128-ctr",
        "-o", "NumberOfPasswordPrompts=1", "-o", "RemoteCommand=none", "-o", "ControlPath=none",
        "-o", "PermitLocalCommand=yes", "-o", "EscapeChar=none", "-o", "LocalCommand=echo ___KC_TAB_n0nce___",
        "-i", "/k/id", "--", "-oProxyCommand=x@h.example"};
    // The destination comes last: no remote command, so the server starts the login shell itself.
    EXPECT_EQ(argv, want);
    auto no_key = kc::ssh::terminal_ssh_argv(s, std::nullopt, "n0nce");
    EXPECT_EQ(no_key.size(), want.size() - 2);
    EXPECT_EQ(std::find(no_key.begin(), no_key.end(), "-i"), no_key.end());
}

// What `shell -c command` prints; the command goes as one argument, as ssh hands its local command to the shell.
static std::string run_in(const std::string& shell, const std::string& command) {
    std::string out;
    std::vector<std::string> argv = {shell, "-c", command};
    if (shell.ends_with("busybox")) argv.insert(argv.begin() + 1, "sh");
    int fds[2];
    if (::pipe(fds) != 0) return "<pipe>";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        std::vector<char*> a;
        for (auto& x : argv) a.push_back(x.data());
        a.push_back(nullptr);
        ::execv(a[0], a.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    return out;
}

TEST(TerminalStartMarker, EveryLocalShellPrintsItAsItIs) {
    // ssh runs its local command with the user's own shell, whichever it is: the marker must pass every one
    // unchanged, on a line of its own.
    kc::ServerConfig s;
    s.port = 22;
    s.username = "u";
    s.host = "h";
    const std::string nonce = "0123456789abcdef0123456789abcdef";
    std::string local;
    for (const auto& a : kc::ssh::terminal_ssh_argv(s, std::nullopt, nonce))
        if (a.starts_with("LocalCommand=")) local = a.substr(13);
    ASSERT_FALSE(local.empty());
    EXPECT_EQ(local.find('%'), std::string::npos); // ssh would expand it
    int tried = 0;
    for (const char* shell : {"/bin/sh", "/bin/bash", "/bin/dash", "/usr/bin/zsh", "/usr/bin/mksh", "/usr/bin/fish",
                              "/usr/bin/tcsh", "/usr/bin/busybox"}) {
        if (!std::filesystem::exists(shell)) continue;
        ++tried;
        EXPECT_EQ(run_in(shell, local), kc::ssh::terminal_started_marker(nonce) + "\n") << shell;
    }
    EXPECT_GT(tried, 2);
}

TEST(TerminalStartWatch, FindsTheMarkerOnceWhereverTheReadsCutIt) {
    const std::string marker = kc::ssh::terminal_started_marker("abc");
    const std::string stream = "Password: \r\nmotd _ __\r\n" + marker + "\r\nprompt$ " + marker + " later";
    // Every way of cutting the stream in two, and byte by byte.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        for (bool bytewise : {false, true}) {
            kc::ssh::StartWatch w(marker);
            std::string before, after;
            int starts = 0;
            auto feed = [&](std::string_view piece) {
                auto seen = w.feed(piece);
                (starts ? after : before) += seen.before;
                starts += seen.started;
                after += seen.after;
            };
            if (bytewise) {
                for (char c : stream) feed(std::string_view(&c, 1));
            } else {
                feed(std::string_view(stream).substr(0, cut));
                feed(std::string_view(stream).substr(cut));
            }
            after += w.flush();
            EXPECT_EQ(starts, 1) << cut;
            EXPECT_EQ(before, "Password: \r\nmotd _ __\r\n") << cut;
            // Later output passes as it is, the marker's text included.
            EXPECT_EQ(after, "prompt$ " + marker + " later") << cut;
            if (bytewise) break;
        }
    }
    // No marker: everything comes out, the held end at the close.
    kc::ssh::StartWatch w(marker);
    auto seen = w.feed("ssh: connect refused\r\n___KC_");
    EXPECT_FALSE(seen.started);
    EXPECT_EQ(seen.before + w.flush(), "ssh: connect refused\r\n___KC_");
}
