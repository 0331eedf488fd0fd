// The safety checker's rules and the diagnostic catalog: fixed texts, checked as the front end receives them.
#include <gtest/gtest.h>

#include <filesystem>

#include "kc/protocol/json_writer.hpp"
#include "kc/ssh/diagnostics.hpp"
#include "kc/ssh/safety_check.hpp"
#include "run_process.hpp"

using namespace kc;
namespace diag = kc::ssh::diagnostics;

// Runs a table through the checker and derives three expectations from each row: the flag, the
// pattern and the presence of an explanation. The reported pattern is a rule's label and not the
// text that matched, so `rm -fr /` and `rm -rf ~` both come back as `rm -rf /`.
TEST(SafetyCheck, RulesFirstMatchWins) {
    const std::string rm = "This command will recursively delete root filesystem or home directory files.";
    const std::string power = "This command will immediately shut down or reboot the remote server.";
    // An empty `pattern` means the command must pass as harmless; any other value is the label the
    // checker has to report.
    struct Case { std::string command; std::optional<std::string> pattern; };
    // Near misses stand beside the hits to fix where a rule ends: `reboot` matches, while
    // `Reboot`, `rebooting` and `sudo reboot` do not. Rows that meet two rules fix the order: `rm
    // -rf / !!` is also a history expansion but must report the `rm -rf /` rule, so moving a rule
    // ahead of another can break them.
    const Case cases[] = {
        {"", std::nullopt},
        {" \t\n\xE3\x80\x80", std::nullopt}, // white space only, including U+3000
        {"rm -rf /", "rm -rf /"},
        {"rm -rf /tmp/build", "rm -rf /"},
        {"rm -fr /", "rm -rf /"},
        {"rm -rf ~", "rm -rf /"},
        {"rm -r -f /", std::nullopt},
        {"sudo rm -rf /", std::nullopt},
        {"mkfs.ext4 /dev/sdb1", "mkfs"},
        {"dd if=/dev/zero of=/dev/sda", "dd of=/dev/*"},
        {"dd if=a of=b", std::nullopt},
        {"  reboot  ", "reboot"},
        {"\xC2\xA0reboot\xE2\x80\x83", "reboot"}, // NBSP and EM SPACE trimmed
        {"init 6", "init 6"},
        {"shutdown -h now", "shutdown -h now"},
        {"shutdownx", std::nullopt},
        {"Reboot", std::nullopt},
        {"rebooting", std::nullopt},
        {"sudo reboot", std::nullopt},
        {"echo :(){ :|:& };:", "fork bomb"},
        {"rm -rf / && :(){ :|:& };:", "rm -rf /"},
        {"chmod 777 -R /srv", "chmod -R 777 /"},
        {"chmod -R 777 /", "chmod -R 777 /"},
        {"chmod -R 755 /", std::nullopt},
        {"ls \xff", std::nullopt}, // invalid UTF-8 is no white space and no fault
        // Lines the shell builds from its history: the check cannot see what they run, so they ask.
        {"!!", "history expansion"},
        {"!rm", "history expansion"},
        {"sudo !!", "history expansion"},
        {"!-2 && ls", "history expansion"},
        {"echo \"!?victim?\"", "history expansion"},
        {"^vic^victim", "history expansion"},
        {"fc -s rm", "history expansion"},
        {"ls; fc", "history expansion"},
        {"rm -rf / !!", "rm -rf /"},
        {"fc -l", std::nullopt},
        {"echo fc fcx", std::nullopt},
        {"echo 'hi!x' \\!x \"done!\" yes!", std::nullopt},
        {"[ ! -f x ] && echo $! ${!name} [!a]* a!=b", std::nullopt},
    };
    // The command is streamed into each check because the loop sets no trace; without it a failure
    // would not tell which row broke.
    for (const auto& c : cases) {
        auto v = ssh::TerminalSafetyChecker::check_command(c.command);
        EXPECT_EQ(v.is_destructive, c.pattern.has_value()) << c.command;
        EXPECT_EQ(v.pattern, c.pattern) << c.command;
        EXPECT_EQ(v.explanation.has_value(), c.pattern.has_value()) << c.command;
    }
    EXPECT_EQ(*ssh::TerminalSafetyChecker::check_command("rm -rf /*").explanation, rm);
    EXPECT_EQ(*ssh::TerminalSafetyChecker::check_command("halt").explanation, power);
    // A harmless verdict still writes both optional fields, as null, so a reader finds the same
    // three keys either way.
    EXPECT_EQ(json::to_json(ssh::TerminalSafetyChecker::check_command("ls")),
              R"({"is_destructive":false,"pattern":null,"explanation":null})");
}

TEST(SafetyCheck, ThroughTheCommand) {
    // This has to be a writable array: mkdtemp replaces the six X characters in place.
    char dir[] = "/tmp/kc-safety-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    // Single quotes keep the shell from eating the double quotes of the JSON. The space before
    // `mkfs` checks that trimming also happens on this path.
    auto r = kc::test::run_shell(kc::test::shell_quote(kc::test::env_or("KC_CALL", "kc-call")) + " --data-dir " + dir +
                                 " check_terminal_safety '{\"command\":\" mkfs -t ext4 /dev/x \"}'");
    // The whole reply is compared byte for byte, so key order and the closing newline count as
    // well.
    EXPECT_EQ(r.out, "{\"ok\":true,\"value\":{\"is_destructive\":true,\"pattern\":\"mkfs\",\"explanation\":\"This command "
                     "formats a disk partition and will permanently erase existing data.\"}}\n");
    // A failed EXPECT above does not leave the test, so the directory is still removed.
    std::filesystem::remove_all(dir);
}

TEST(Diagnostics, CatalogTexts) {
    // The results are kept in variables because the list further down checks them again for the
    // rules that hold across the catalog.
    auto refused = diag::connection_refused("db.local", 2222, "Connection refused");
    EXPECT_EQ(refused.title, "Connection Refused");
    EXPECT_EQ(refused.message, "Connection refused on db.local:2222.");
    EXPECT_EQ(refused.likely_causes[1], "The server may be listening on a non-standard SSH port instead of 2222");

    auto timeout = diag::timeout("db.local", 2222, 8, "TCP handshake timed out");
    EXPECT_EQ(timeout.message, "Connection to db.local:2222 timed out after 8 seconds.");
    EXPECT_EQ(timeout.likely_causes[1], "Verify cloud provider security groups / firewall rules allow port 22");
    EXPECT_EQ(timeout.technical_details, "TCP handshake timed out");

    auto mismatch = diag::host_key_mismatch("h", "SHA256:old", "SHA256:new");
    EXPECT_EQ(mismatch.title, "HOST KEY VERIFICATION FAILED");
    // Both labels fill 22 characters, the second padded with three spaces, so the two fingerprints
    // line up under each other.
    EXPECT_EQ(mismatch.technical_details, "Expected fingerprint: SHA256:old\nActual fingerprint:   SHA256:new");
    EXPECT_FALSE(mismatch.can_retry);

    auto auth = diag::auth_failed("", "publickey", "");
    // An empty user name is printed as an empty pair of backticks, and empty details stay empty
    // instead of getting a filler text.
    EXPECT_EQ(auth.message, "The server rejected the publickey credentials for user ``.");
    EXPECT_EQ(auth.technical_details, "");

    auto dns = diag::dns_failure("nowhere", "Name or service not known");
    EXPECT_EQ(json::to_json(dns),
              R"({"title":"DNS Resolution Failed","message":"Could not resolve hostname `nowhere`.","likely_causes":)"
              R"(["Check spelling of the server hostname","Verify your internet or local network connection",)"
              R"("Check if you need to be connected to a specific VPN"],"technical_details":"Name or service not known",)"
              R"("can_retry":true})");

    // The list is written by hand, so a new diagnostic is covered by the two rules below only once
    // it is added here.
    const SshDiagnosticError all[] = {refused, timeout, mismatch, auth, dns, diag::handshake_failed("h", 22, "x"),
                                      diag::host_key_check_failed("h", "database is locked"),
                                      diag::login_ran_nothing("u", "x"), diag::login_incomplete("u", "x"),
                                      diag::probe_failed("u", "x")};
    for (const auto& d : all) {
        EXPECT_EQ(d.likely_causes.size(), 3u) << d.title;
        // The comparison works in both directions: a changed host key must not offer a retry, and
        // the other listed errors must offer one.
        EXPECT_EQ(d.can_retry, d.title != "HOST KEY VERIFICATION FAILED") << d.title;
    }
    // Details pass through unchanged, and JSON escapes them.
    EXPECT_NE(json::to_json(diag::auth_failed("u", "credentials", "a \"q\"\nb")).find(R"("a \"q\"\nb")"),
              std::string::npos);
}

// A refused login's hints name only what that login offered: no key to add after a password, no password after
// a key.
TEST(Diagnostics, AuthHintsFollowTheLoginKind) {
    // `names` must occur somewhere in the hints and `never` must not occur at all, both as plain
    // substrings. For a password login the banned `key` therefore also rules out
    // `authorized_keys`.
    struct Case {
        const char* method;
        const char* names;
        const char* never;
    };
    const Case cases[] = {
        {"password", "password", "key"},
        {"publickey", "authorized_keys", "password"},
        {"agent", "ssh-add -l", "password"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        const auto d = diag::auth_failed("u", c.method, "");
        ASSERT_EQ(d.likely_causes.size(), 3u);
        std::string hints;
        // The line break after each hint keeps a search from matching across the end of one hint
        // and the start of the next.
        for (const auto& h : d.likely_causes) hints += h + "\n";
        EXPECT_NE(hints.find(c.names), std::string::npos) << hints;
        EXPECT_EQ(hints.find(c.never), std::string::npos) << hints;
    }
}
