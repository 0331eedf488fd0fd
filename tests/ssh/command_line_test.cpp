// The base ssh command line: option list, key file, destination, connection-sharing directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "kc/secrets/vault.hpp"
#include "kc/ssh/executor.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using kc::ssh::SshExecutor;

namespace {

// The default id has no secret saved under it, so the command comes out without a password helper.
// Tests that save a secret pass an id of their own to keep it that way.
kc::ServerConfig server(std::string id = "cmdline-no-secrets-0b6e") {
    kc::ServerConfig s;
    s.id = std::move(id);
    s.name = "n";
    s.host = "127.0.0.1";
    s.port = 22;
    s.username = "alice";
    return s;
}

// Restores an environment variable when the test ends.
struct EnvGuard {
    std::string name;
    // Empty means the variable was not set, which is not the same as set to an empty string: the
    // key file rules below tell the two apart.
    std::optional<std::string> old;
    explicit EnvGuard(std::string n) : name(std::move(n)) {
        // The value is copied at once, because the pointer from getenv may no longer be valid
        // after a later setenv.
        if (const char* v = std::getenv(name.c_str())) old = v;
    }
    ~EnvGuard() {
        if (old) setenv(name.c_str(), old->c_str(), 1);
        else unsetenv(name.c_str());
    }
};

using kc::test::TempDir;

} // namespace

TEST(BaseCommand, WithoutSecretsOrKeyFile) {
    auto b = SshExecutor::build_base_ssh_command(server());
    auto dir = SshExecutor::control_directory();
    ASSERT_TRUE(dir);
    std::vector<std::string> want = {"ssh", "-p", "22",
                                     "-o", "ConnectTimeout=10",
                                     "-o", "ServerAliveInterval=15",
                                     "-o", "ServerAliveCountMax=3",
                                     "-o", "StrictHostKeyChecking=accept-new",
                                     "-o", "ControlMaster=auto",
                                     "-o", "ControlPath=" + (*dir / "vl_").string(),
                                     "-o", "ControlPersist=10m",
                                     "-o", "BatchMode=yes",
                                     "--", "alice@127.0.0.1"};
    // The socket name: the destination's hash (24 hex digits of SHA-256 of "alice@127.0.0.1:22", which the
    // test scripts work out too) and the tag of the credentials (16 hex digits).
    ASSERT_EQ(b.argv.size(), want.size());
    // Index 14 is the ControlPath value: "ssh", "-p" and the port take 0 to 2, and the sixth "-o"
    // is at 13. This is a reference, so the resize below shortens the entry in argv itself, and
    // the whole list can then be compared with the expected one.
    std::string& path = b.argv[14];
    ASSERT_EQ(path.size(), want[14].size() + 40) << path;
    EXPECT_EQ(path.substr(want[14].size(), 24), "692c0a7c8f4686bf70ed448f");
    EXPECT_EQ(path.find_first_not_of("0123456789abcdef", want[14].size()), std::string::npos) << path;
    path.resize(want[14].size());
    EXPECT_EQ(b.argv, want);
    EXPECT_TRUE(b.env.empty());
    EXPECT_FALSE(b.askpass_path);
}

TEST(BaseCommand, DestinationThatLooksLikeAnOptionStaysTheDestination) {
    auto s = server();
    s.username = "-oProxyCommand=touch /tmp/kc-pwned";
    s.host = "-oLocalCommand=x";
    s.port = 2222;
    auto b = SshExecutor::build_base_ssh_command(s);
    ASSERT_GE(b.argv.size(), 2u);
    // The double dash ends the options, so ssh takes what follows as the destination even when it
    // begins with a dash. User and host are joined unchanged, and the port still goes to its own
    // option.
    EXPECT_EQ(b.argv[b.argv.size() - 2], "--");
    EXPECT_EQ(b.argv.back(), "-oProxyCommand=touch /tmp/kc-pwned@-oLocalCommand=x");
    EXPECT_EQ(b.argv[2], "2222");
}

TEST(BaseCommand, KeyFileRules) {
    TempDir home, profile;
    fs::create_directories(home.path / ".ssh");
    std::ofstream(home.path / ".ssh/id_ed25519") << "key";
    fs::create_directories(profile.path / ".ssh");
    std::ofstream(profile.path / ".ssh/id_ed25519") << "key";
    fs::create_symlink(home.path / ".ssh/id_ed25519", home.path / "link");
    fs::create_symlink(home.path / "nothing", home.path / "dangling");
    // Both variables are guarded because the loop sets or clears them in each round, and later
    // tests would otherwise see the last row's values.
    EnvGuard h("HOME"), u("USERPROFILE");

    struct Case {
        const char* what;
        std::optional<std::string> userprofile;
        std::string key_path;
        std::optional<std::string> want; // the path after "-i", or none
    };
    const std::string H = home.path.string(), P = profile.path.string();
    // A set USERPROFILE wins over HOME, and an empty one does not fall back to HOME: the tilde
    // then stays and names no file. The backslash row finds nothing because a backslash is an
    // ordinary character in a file name on this platform. What a path leads to decides, so a link
    // to a file is passed on under its own name.
    const Case cases[] = {
        {"tilde slash with HOME", std::nullopt, "~/.ssh/id_ed25519", H + "/.ssh/id_ed25519"},
        {"tilde backslash with HOME", std::nullopt, "~\\.ssh", std::nullopt}, // "<home>\.ssh" names no file
        {"USERPROFILE first", P, "~/.ssh/id_ed25519", P + "/.ssh/id_ed25519"},
        {"empty USERPROFILE keeps the tilde", "", "~/.ssh/id_ed25519", std::nullopt},
        {"a tilde alone is used as is", std::nullopt, "~", std::nullopt},
        {"a directory is passed on", std::nullopt, H + "/.ssh", H + "/.ssh"},
        {"a link to a file is followed", std::nullopt, H + "/link", H + "/link"},
        {"a dangling link is no file", std::nullopt, H + "/dangling", std::nullopt},
        {"a missing file gives no option", std::nullopt, H + "/missing", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setenv("HOME", H.c_str(), 1);
        if (c.userprofile) setenv("USERPROFILE", c.userprofile->c_str(), 1);
        else unsetenv("USERPROFILE");
        auto s = server();
        s.key_path = c.key_path;
        auto b = SshExecutor::build_base_ssh_command(s);
        auto i = std::find(b.argv.begin(), b.argv.end(), "-i");
        if (c.want) {
            ASSERT_NE(i, b.argv.end());
            EXPECT_EQ(*(i + 1), *c.want);
            // From "-i" the order is the key path, "--" and the destination, so the destination is
            // three further on and is the last entry.
            EXPECT_EQ(i + 3, b.argv.end() - 1) << "-i comes right before the destination";
        } else {
            EXPECT_EQ(i, b.argv.end());
        }
    }
}

TEST(ControlDirectory, PrivateAndChecked) {
    // Placed directly in /tmp to keep the path short. Under a long temp directory the function
    // would fall back, and the checks on this directory would miss.
    TempDir tmp("/tmp");
    EnvGuard t("TMPDIR");
    setenv("TMPDIR", tmp.path.c_str(), 1);
    const auto mine = tmp.path / ("vl-" + std::to_string(geteuid()));

    // Created with mode 0700.
    auto dir = SshExecutor::control_directory();
    ASSERT_TRUE(dir);
    EXPECT_EQ(*dir, mine);
    struct stat st{};
    // lstat looks at the entry itself, so a link put in this place could not pass with the mode of
    // its target.
    ASSERT_EQ(lstat(dir->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A mode that others could use is narrowed again.
    chmod(mine.c_str(), 0777);
    ASSERT_TRUE(SshExecutor::control_directory());
    ASSERT_EQ(lstat(mine.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A link put in its place is refused, and connection sharing is switched off.
    fs::remove(mine);
    fs::create_directory(tmp.path / "elsewhere");
    fs::create_directory_symlink(tmp.path / "elsewhere", mine);
    EXPECT_FALSE(SshExecutor::control_directory());
    auto b = SshExecutor::build_base_ssh_command(server());
    EXPECT_NE(std::find(b.argv.begin(), b.argv.end(), "ControlPath=none"), b.argv.end());
    EXPECT_NE(std::find(b.argv.begin(), b.argv.end(), "ControlMaster=no"), b.argv.end());
    fs::remove(mine);

    // A directory of another user is refused.
    if (geteuid() == 0) {
        // Only root can give a directory away, so other users skip this part. The mode is set to
        // 0700 to leave the owner as the one thing wrong.
        fs::create_directory(mine);
        ASSERT_EQ(chown(mine.c_str(), 65534, 65534), 0);
        chmod(mine.c_str(), 0700);
        EXPECT_FALSE(SshExecutor::control_directory());
        fs::remove(mine);
    }

    // A temp directory too long for a socket address falls back to /tmp.
    auto deep = tmp.path / std::string(80, 'd');
    // 80 characters plus the 61 counted below for the socket name come to 141, well over 104, so
    // this directory can't be used.
    fs::create_directories(deep);
    setenv("TMPDIR", deep.c_str(), 1);
    auto fallback = SshExecutor::control_directory();
    ASSERT_TRUE(fallback);
    EXPECT_EQ(*fallback, fs::path("/tmp/vl-" + std::to_string(geteuid())));
    // The slash takes 1, "vl_" 3, the two hashes 40 and the ending a starting master adds 17. For
    // /tmp/vl-1000 that is 12 + 61 = 73.
    EXPECT_LT(fallback->string().size() + 1 + 3 + 40 + 17, 104u);
}

TEST(ShellQuote, OneLiteralWord) {
    EXPECT_EQ(kc::ssh::shell_quote("plain"), "'plain'");
    // Nothing is expanded inside single quotes, so only the single quote needs care: it closes the
    // word, is added with a backslash, and the word opens again. An empty text still gives a pair
    // of quotes, or the argument would vanish.
    EXPECT_EQ(kc::ssh::shell_quote("it's $HOME `x`"), "'it'\\''s $HOME `x`'");
    EXPECT_EQ(kc::ssh::shell_quote(""), "''");
}

// A shared connection serves only the credentials that opened it: the socket name changes with the auth
// type, the key file and the saved secret, holds no secret, and fits a socket address.
TEST(BaseCommand, TheSocketNameFollowsTheCredentials) {
    TempDir t;
    const fs::path key = t.path / "id_test";
    std::ofstream(key) << "key";
    // "ControlPath=" has 12 characters. The command is built anew for each call, so equal results
    // also show that the name does not change from one build to the next.
    auto path_of = [](const kc::ServerConfig& s) {
        for (const auto& a : SshExecutor::build_base_ssh_command(s).argv)
            if (a.starts_with("ControlPath=")) return a.substr(12);
        return std::string();
    };
    const std::string secret = "Kc-tag-secret-7f3a";
    // Saves the password under the name formed from the server's id, so each variant needs its own
    // id or it would overwrite another's secret. Without a password nothing is saved.
    auto with_secret = [&](std::string id, std::optional<std::string> pw) {
        kc::ServerConfig s = server(std::move(id));
        if (pw) {
            EXPECT_TRUE(kc::secrets::SecretsVault::store_secret("server_" + s.id + "_pwd", kc::secrets::SecretString(*pw)));
        }
        return s;
    };
    const kc::ServerConfig a = with_secret("tag-a", secret), b = with_secret("tag-b", secret),
                           wrong = with_secret("tag-c", secret + "x"), none = with_secret("tag-d", std::nullopt);
    // The agent and key variants are copies of the first entry and keep its id and saved secret,
    // so each differs from it in one thing only. The key file exists, since a missing one would be
    // left out of the command.
    kc::ServerConfig agent = a;
    agent.auth_type = kc::AuthType::Agent;
    kc::ServerConfig keyed = a;
    keyed.key_path = key.string();
    EXPECT_EQ(path_of(a), path_of(b)); // the same credentials under two entries share
    for (const kc::ServerConfig* other : std::vector<const kc::ServerConfig*>{&wrong, &none, &agent, &keyed})
        EXPECT_NE(path_of(*other), path_of(a));
    for (const kc::ServerConfig* s : std::vector<const kc::ServerConfig*>{&a, &wrong, &none, &agent, &keyed}) {
        const std::string p = path_of(*s);
        EXPECT_EQ(p.find(secret), std::string::npos);
        // A starting master adds "." and 16 characters.
        EXPECT_LT(p.size() + 17 + 1, 104u) << p;
    }
    // The vault outlasts the test, so the three saved entries are removed; "tag-d" never had one.
    for (const char* id : {"tag-a", "tag-b", "tag-c"}) EXPECT_TRUE(kc::secrets::SecretsVault::delete_secret(std::string("server_") + id + "_pwd"));
}
