// change_server_password through kc-call against a private test sshd whose throwaway account (made for
// this test and removed after it) changes its own password. The shared test user keeps its password, so
// the other tests that log in with it are not disturbed. That account has neither root nor sudo, so the
// script reaches its last resort: passwd, fed the current and the new password.
#include <functional>
#include <sstream>

#include "../files/remote_fixture.hpp"
#include "kinds_accounts.hpp"

using kc::test::json_text;
using kc::test::KcCall;
using kc::test::run_shell;
using kc::test::shell_quote;

namespace {

class PrivateSshd {
public:
    PrivateSshd() {
        char tmpl[] = "/tmp/kc-pwsshd-XXXXXX";
        env_ = std::string(mkdtemp(tmpl)) + "/env";
        script_ = std::string(KC_SOURCE_DIR) + "/scripts/test-sshd";
        started_ = run_shell(shell_quote(script_) + " start > " + shell_quote(env_)).status == 0;
    }
    ~PrivateSshd() {
        if (started_) run_shell(shell_quote(script_) + " stop " + shell_quote(env_));
        std::filesystem::remove_all(std::filesystem::path(env_).parent_path());
    }
    bool started() const { return started_; }
    std::string get(const char* key) const {
        return run_shell("bash -c " + shell_quote(". " + shell_quote(env_) + "; printf %s \"$" + key + "\"")).out;
    }
    kc::test::SshTarget target() const {
        return {get("KC_TEST_SSH_HOST"), get("KC_TEST_SSH_PORT"), get("KC_TEST_SSH_USER"), get("KC_TEST_SSH_HOME"),
                get("KC_TEST_SSH_KEY"), get("KC_TEST_SSH_PASSWORD")};
    }

private:
    std::string env_, script_;
    bool started_ = false;
};

// A password login of our own, with no shared connection and no key: true when `password` is accepted.
bool password_login(const kc::test::SshTarget& t, const std::string& password) {
    char tmpl[] = "/tmp/kc-askpass-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string askpass = dir + "/askpass.sh";
    std::ofstream(askpass) << "#!/bin/sh\nprintf '%s\\n' \"$KC_TEST_PW\"\n";
    std::filesystem::permissions(askpass, std::filesystem::perms::owner_all);
    auto r = run_shell("KC_TEST_PW=" + shell_quote(password) + " SSH_ASKPASS=" + shell_quote(askpass) +
                       " SSH_ASKPASS_REQUIRE=force DISPLAY=none:0 ssh -F /dev/null -o ControlMaster=no"
                       " -o ControlPath=none -o PubkeyAuthentication=no -o PreferredAuthentications=password"
                       " -o NumberOfPasswordPrompts=1 -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null"
                       " -o ConnectTimeout=10 -p " + t.port + " -- " + shell_quote(t.user + "@" + t.host) +
                       " echo logged-in </dev/null 2>/dev/null");
    std::filesystem::remove_all(dir);
    return r.status == 0 && r.out == "logged-in\n";
}

std::string change(const std::string& id, const std::string& user, const char* current, const std::string& next,
                   bool update) {
    return "{\"serverId\":" + json_text(id) + ",\"targetUsername\":" + json_text(user) +
           ",\"currentPassword\":" + (current ? json_text(current) : std::string("null")) +
           ",\"newPassword\":" + json_text(next) + ",\"updateSavedCredentials\":" + (update ? "true" : "false") + "}";
}

} // namespace

TEST(RemotePassword, ThrowawayAccountChangesItsOwnPassword) {
    if (getuid() != 0) GTEST_SKIP() << "making the throwaway account needs root";
    PrivateSshd sshd;
    ASSERT_TRUE(sshd.started());
    const auto t = sshd.target();
    ASSERT_FALSE(t.password.empty());
    ASSERT_TRUE(password_login(t, t.password));

    // The vault lives under HOME: keep it in a directory of this test.
    char tmpl[] = "/tmp/kc-pwhome-XXXXXX";
    const std::string home = mkdtemp(tmpl);
    KcCall kc("HOME=" + shell_quote(home) + " XDG_CONFIG_HOME=" + shell_quote(home + "/cfg"));
    const std::string id = kc.save_key_server(t);
    const std::string ref = "{\"keyRef\":" + json_text("server_" + id + "_pwd") + "}";

    // A wrong current password: passwd refuses, its message is the answer, and nothing changed.
    auto wrong = kc.call("change_server_password", change(id, t.user, "not the password", "Kc-other-77 q", false));
    ASSERT_FALSE(wrong.ok) << wrong.raw;
    EXPECT_EQ(wrong.error.rfind("Remote password update failed: ", 0), 0u) << wrong.error;
    EXPECT_NE(wrong.error.find("passwd"), std::string::npos) << wrong.error;
    EXPECT_TRUE(password_login(t, t.password));

    // Blanks around the name are removed; the new password keeps its own blanks.
    const std::string first = " N3w kc-pass 9 ";
    auto ok = kc.call("change_server_password", change(id, " " + t.user + " ", t.password.c_str(), first, false));
    ASSERT_TRUE(ok.ok) << ok.raw;
    EXPECT_EQ(ok.text(), "Password for user '" + t.user + "' was successfully changed on the remote server.");
    EXPECT_TRUE(password_login(t, first));
    EXPECT_FALSE(password_login(t, t.password));
    EXPECT_FALSE(password_login(t, "N3w kc-pass 9"));
    EXPECT_FALSE(kc.call("has_secret", ref).value.b); // not asked to save it

    const std::string second = "Kc#second-pass 42";
    auto saved = kc.call("change_server_password", change(id, t.user, first.c_str(), second, true));
    ASSERT_TRUE(saved.ok) << saved.raw;
    EXPECT_TRUE(password_login(t, second));
    EXPECT_TRUE(kc.call("has_secret", ref).value.b);
    std::filesystem::remove_all(home);
}

TEST(RemotePassword, RefusalsComeBeforeAnythingRuns) {
    KcCall kc;
    // A saved server nobody listens for: each refusal is answered without trying to reach it.
    kc::test::SshTarget nowhere{"127.0.0.1", "1", "nobody", "/", "/nonexistent", ""};
    const std::string id = kc.save_key_server(nowhere);
    struct Case { std::string user; const char* current; std::string next; std::string error; } cases[] = {
        {"u", nullptr, "", "New password cannot be empty."},
        {"u", nullptr, " \t\u3000", "New password cannot be empty."},
        {"u", nullptr, "a\nb", "Passwords cannot contain line breaks or NUL characters."},
        {"u", "cur\rrent", "fine", "Passwords cannot contain line breaks or NUL characters."},
        {"u", nullptr, std::string("nul\0pw", 6), "Passwords cannot contain line breaks or NUL characters."},
        {" ;$'\"&`| ", nullptr, "fine", "Invalid target username."},
    };
    for (const auto& c : cases) EXPECT_EQ(kc.call("change_server_password", change(id, c.user, c.current, c.next, true)).error, c.error);
    EXPECT_EQ(kc.call("change_server_password", change("no-such", "u", nullptr, "", true)).error, "Server not found");
    // With nothing listening, ssh itself fails and its message is the detail.
    auto unreachable = kc.call("change_server_password", change(id, "u", nullptr, "fine", false));
    EXPECT_EQ(unreachable.error.rfind("Remote password update failed: ", 0), 0u) << unreachable.raw;
}

// A name that would be an option of passwd ("-S" reports, "-d" clears, "-l" locks), or another account's
// name once cut, is refused before anything runs: a logging stand-in passwd, first on the test user's
// PATH, shows that nothing ran, and the saved password is still the one that logs in. A good name reaches
// passwd after "--".
TEST(RemotePassword, OptionLikeAndRefusedNamesRunNothing) {
    const auto t = kc::test::SshTarget::from_env();
    if (!t || t->password.empty()) GTEST_SKIP() << "needs the test sshd started as root (password logins)";
    const std::filesystem::path stand_in = kc::test::kinds::env("KC_TEST_SSH_BIN") + "/passwd";
    char tmpl[] = "/tmp/kc-pwname-XXXXXX";
    const std::string home = mkdtemp(tmpl);
    // The stand-in runs as the test user: it writes its log into a folder of its own.
    const std::string log = home + "/log/passwd.log";
    std::filesystem::create_directory(home + "/log");
    std::filesystem::permissions(home, std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
    std::filesystem::permissions(home + "/log", std::filesystem::perms::all);
    std::ofstream(stand_in) << "#!/bin/sh\nprintf '[%s]' \"$@\" >> " << shell_quote(log) << "\necho >> "
                            << shell_quote(log) << "\ncat >/dev/null\nexit 0\n";
    std::filesystem::permissions(stand_in, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                               std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                               std::filesystem::perms::others_exec);
    struct Remove {
        std::filesystem::path p, h;
        ~Remove() {
            std::filesystem::remove(p);
            std::filesystem::remove_all(h);
        }
    } remove{stand_in, home};
    // Our own home (vault, known hosts) and connection-sharing folder; a password login, no key.
    KcCall kc("HOME=" + shell_quote(home) + " XDG_CONFIG_HOME=" + shell_quote(home + "/cfg") + " TMPDIR=" +
              shell_quote(home) + " SSH_AUTH_SOCK=");
    kc::test::SshTarget by_password = *t;
    by_password.key = home + "/no-key";
    const std::string id = kc.save_key_server(by_password);
    ASSERT_TRUE(kc.call("store_secret", "{\"keyRef\":" + json_text("server_" + id + "_pwd") + ",\"secret\":" +
                                            json_text(t->password) + "}")
                    .ok);
    for (const std::string name : {"-S", "-d", "-l", "--", "a b", "x\n", "\n", " -d ", "root;id", "a:b"}) {
        SCOPED_TRACE(json_text(name));
        auto a = kc.call("change_server_password", change(id, name, nullptr, "Kc-never-set 1", true));
        EXPECT_FALSE(a.ok) << a.raw;
        EXPECT_EQ(a.error.rfind("Invalid target username", 0), 0u) << a.error;
    }
    EXPECT_FALSE(std::filesystem::exists(log)) << "passwd ran";
    auto in = kc.call("exec_ssh_command", "{\"serverId\":" + json_text(id) + ",\"command\":\"echo in\"}");
    ASSERT_TRUE(in.ok) << in.raw;
    EXPECT_EQ(in.value.find("stdout")->s, "in\n");

    // Without root, sudo or a current password the script's last resort is passwd itself.
    auto ok = kc.call("change_server_password", change(id, " " + t->user + " ", nullptr, "Kc-stand-in 2", false));
    ASSERT_TRUE(ok.ok) << ok.raw;
    std::ifstream f(log);
    std::stringstream got;
    got << f.rdbuf();
    EXPECT_EQ(got.str(), "[--][" + t->user + "]\n");
}

// Accounts where the server never runs the script, or where the connection drops while passwd runs: each
// is an error, the saved password stays the one that works, and the account's password is unchanged.
TEST(RemotePassword, NoChangeSeenIsNoSuccessAndTheSavedPasswordStays) {
    namespace kinds = kc::test::kinds;
    if (!kinds::available()) GTEST_SKIP() << "no servers of other kinds (scripts/run-tests starts them as root)";
    char tmpl[] = "/tmp/kc-pwkinds-XXXXXX";
    const std::string home = mkdtemp(tmpl);
    KcCall kc("HOME=" + shell_quote(home) + " XDG_CONFIG_HOME=" + shell_quote(home + "/cfg") + " TMPDIR=" +
              shell_quote(home));
    const std::string password = kinds::env("KC_KINDS_PASSWORD");
    struct Case {
        std::string account;
        std::string error; // what the answer must hold
    } cases[] = {
        // sshd runs its forced command (a notice, status 0) in the script's place.
        {"FORCED", "This account only shows this notice."},
        // The login shell /bin/true exits 0 without running anything.
        {"TRUE", "(exit status 0)"},
        {"NOLOGIN", "This account is currently not available."},
        // passwd starts, and the connection drops under it.
        {"CUTTER", "the connection ended before the server reported the outcome"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account);
        const std::string id = kinds::save(kc, c.account, true);
        if (c.account == "CUTTER") {
            kinds::cut_at("passwd");
            kinds::cut_at("chpasswd");
        }
        auto a = kc.call("change_server_password",
                         change(id, kinds::user(c.account), password.c_str(), "Never-set 123", true));
        EXPECT_FALSE(a.ok) << a.raw;
        EXPECT_EQ(a.error.rfind("Remote password update failed: ", 0), 0u) << a.error;
        EXPECT_NE(a.error.find(c.error), std::string::npos) << a.error;
        if (c.account == "CUTTER") {
            EXPECT_TRUE(kinds::fired("passwd")) << "passwd never ran";
        }
        std::filesystem::remove(kinds::env("KC_KINDS_CUT_AT") + "/chpasswd");
        // The account's password is what it was, and the saved one still logs in: a command through the
        // saved server gets past the login (the server then refuses to run it, or runs it).
        EXPECT_TRUE(kinds::password_accepted(c.account, password));
        EXPECT_FALSE(kinds::password_accepted(c.account, "Never-set 123"));
        auto after = kc.call("exec_ssh_command", "{\"serverId\":" + json_text(id) + ",\"command\":\"echo in\"}");
        EXPECT_EQ(after.raw.find("Permission denied"), std::string::npos) << after.raw;
        if (c.account == "CUTTER") {
            const auto* out = after.value.find("stdout");
            EXPECT_TRUE(out && out->s == "in\n") << after.raw;
        }
    }
    std::filesystem::remove_all(home);
}

// A vault that cannot be written (its lock file a symbolic link, its disk full) answers a delete and a
// password change that asked to save as failed, saying what happened: the secret stays saved; the server
// has the new password, which was not saved.
TEST(RemotePassword, AVaultThatCannotBeWrittenIsAnsweredAsFailed) {
    if (getuid() != 0) GTEST_SKIP() << "the throwaway account and the small file system need root";
    PrivateSshd sshd;
    ASSERT_TRUE(sshd.started());
    const auto t = sshd.target();
    ASSERT_FALSE(t.password.empty());
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::function<void(const fs::path& velmora)> spoil;
        const char* reason;
    };
    const Case cases[] = {
        {"a lock file that is a symbolic link",
         [](const fs::path& v) {
             fs::remove(v / "vault.dat.lock");
             fs::create_symlink(v / "elsewhere", v / "vault.dat.lock");
         },
         "Too many levels of symbolic links"},
        {"a full disk",
         [](const fs::path& v) { run_shell("dd if=/dev/zero of=" + shell_quote((v / "fill").string()) + " bs=4k 2>/dev/null"); },
         "No space left on device"},
    };
    std::string current = t.password;
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char tmpl[] = "/tmp/kc-pwvault-XXXXXX";
        const fs::path home = mkdtemp(tmpl);
        const fs::path velmora = home / ".velmora";
        fs::create_directories(velmora);
        // The vault's own small file system, so that it can be filled.
        struct Mount {
            fs::path at;
            bool on = false;
            ~Mount() {
                if (on) run_shell("umount " + shell_quote(at.string()));
                fs::remove_all(at.parent_path());
            }
        } mount{velmora};
        mount.on = run_shell("mount -t tmpfs -o size=64k,mode=0700 tmpfs " + shell_quote(velmora.string())).status == 0;
        ASSERT_TRUE(mount.on);
        KcCall kc("HOME=" + shell_quote(home.string()) + " XDG_CONFIG_HOME=" + shell_quote((home / "cfg").string()));
        const std::string id = kc.save_key_server(t);
        const std::string kept = "{\"keyRef\":" + json_text("server_" + id + "_kept") + "}";
        const std::string pwd = "{\"keyRef\":" + json_text("server_" + id + "_pwd") + "}";
        ASSERT_TRUE(kc.call("store_secret", "{\"keyRef\":" + json_text("server_" + id + "_kept") +
                                                ",\"secret\":\"stays\"}")
                        .ok);
        c.spoil(velmora);

        auto deleted = kc.call("delete_secret", kept);
        EXPECT_FALSE(deleted.ok) << deleted.raw;
        EXPECT_EQ(deleted.error.rfind("The secret could not be deleted and stays saved: ", 0), 0u) << deleted.error;
        EXPECT_NE(deleted.error.find(c.reason), std::string::npos) << deleted.error;
        EXPECT_TRUE(kc.call("has_secret", kept).value.b);

        const std::string next = "Kc-vault pass " + std::to_string(++round);
        auto changed = kc.call("change_server_password", change(id, t.user, current.c_str(), next, true));
        EXPECT_FALSE(changed.ok) << changed.raw;
        EXPECT_EQ(changed.error.rfind("The password was changed on the server, but the new password could not be "
                                      "saved: ",
                                      0),
                  0u)
            << changed.error;
        EXPECT_NE(changed.error.find(c.reason), std::string::npos) << changed.error;
        ASSERT_TRUE(password_login(t, next));
        current = next;
        EXPECT_FALSE(kc.call("has_secret", pwd).value.b);
    }
}
