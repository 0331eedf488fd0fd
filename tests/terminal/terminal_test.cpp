/*
 * Drives terminal tabs end to end: JSON commands go through the application's command table, ssh
 * runs against a test sshd, and what comes back is read from the recording sink. The fixture saves
 * a server, takes a baseline of child processes and descriptors, and after the test waits for both
 * counts to return to it, so a test has to close or end the tabs it opens. Checks on output wait
 * on the joined text of one tab, since output arrives later than the command's answer. The last
 * two tests instead run the command-line program as a separate process, to see a spawn failure and
 * what is left after it exits.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "kc/protocol/json_writer.hpp"
#include "kc/secrets/vault.hpp"
#include "async_run.hpp"
#include "run_process.hpp"
#include "terminal_harness.hpp"

using namespace kc::test;
using kc::ssh::PtySessionManager;

namespace {

// Isolated HOME and configuration for the vault; a write to a gone reader must not end the tests.
class TerminalEnv : public ::testing::Environment {
public:
    // Runs once before the first test. The order matters: the root is worked out from the original
    // temp folder, and TMPDIR is pointed below it only afterwards. From then on
    // temp_directory_path() in this process gives root/tmp, so the folders the later tests make
    // there lie under the root too.
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        // The process id keeps two runs of the test program at the same time out of each other's
        // files.
        root_ = std::filesystem::temp_directory_path() / ("kc-term-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root_ / "home");
        std::filesystem::create_directories(root_ / "config");
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        ::unsetenv("USERPROFILE");
        ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
        // temp_directory_path() reports an error when TMPDIR names no directory, so the folder
        // must exist before a test asks for it.
        std::filesystem::create_directories(root_ / "tmp");
    }
    // The error_code form does not throw on a filesystem error, so a file that cannot be removed
    // leaves the test results as they are.
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    // Empty until SetUp has run, so call it from test bodies and fixtures, not from initialisers
    // of globals.
    static std::filesystem::path root() { return root_; }

private:
    static inline std::filesystem::path root_;
};
// Registered while globals are initialised, before the tests run. GoogleTest takes ownership of
// the object and deletes it.
[[maybe_unused]] auto* const kEnv = ::testing::AddGlobalTestEnvironment(new TerminalEnv);

// Gives a complete JSON string with its quotes, which is why the format strings below put no
// quotes around the places it fills.
std::string json_text(std::string_view s) {
    std::string out;
    kc::json::append_escaped(out, s);
    return out;
}

// Builds the argument of save_server. The port goes in unquoted and so becomes a JSON number: it
// must be digits. A missing key_path becomes null while auth_type stays "private_key", which is
// how the tests describe a server with no key, including the ones that log in by password.
std::string server_json(const std::string& id, const SshServer& s, std::optional<std::string> key_path,
                        const std::string& user = "") {
    return fmt::format(
        R"({{"server":{{"id":{},"name":"t","host":{},"port":{},"username":{},"auth_type":"private_key",)"
        R"("key_path":{},"group_name":null,"color_tag":null,"pinned":false,"os_type":null,)"
        R"("created_at":"2024-01-01T00:00:00Z","last_accessed_at":null}}}})",
        json_text(id), json_text(s.host), s.port, json_text(user.empty() ? s.user : user),
        key_path ? json_text(*key_path) : "null");
}

// Columns come before rows here, while stty prints rows first: 132 and 43 passed here show up as
// "43 132" in the tab.
std::string create_args(const std::string& tab, const std::string& server, int cols = 80, int rows = 24) {
    return fmt::format(R"({{"tabId":{},"serverId":{},"cols":{},"rows":{},"title":"T"}})", json_text(tab),
                       json_text(server), cols, rows);
}

// Escaping matters for the data: the line break that makes the remote shell run a command travels
// as an escape inside the JSON string.
std::string input_args(const std::string& tab, const std::string& data) {
    return fmt::format(R"({{"tabId":{},"data":{}}})", json_text(tab), json_text(data));
}

std::string tab_args(const std::string& tab) { return fmt::format(R"({{"tabId":{}}})", json_text(tab)); }

// Each test gets its own application and data folder with one saved server, "srv", that logs in by
// key. The leak check in TearDown compares exact counts, so whatever opens lasting descriptors on
// first use has to be started in SetUp before the baseline is taken.
class TerminalTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto s = SshServer::from_env();
        // The skip leaves app_ empty. GoogleTest still calls TearDown after it, which is why that
        // begins by testing app_.
        if (!s) GTEST_SKIP() << "no test sshd (run through scripts/run-tests)";
        server_ = *s;
        // Counts up over the whole run, so the first test uses data-1, the next data-2, and no
        // saved servers carry over from one test to another.
        static int n = 0;
        data_dir_ = TerminalEnv::root() / ("data-" + std::to_string(++n));
        app_.emplace(data_dir_);
        ASSERT_TRUE(app_->call("save_server", server_json("srv", server_, server_.key)).ok);
        // The pool's reactor opens its descriptors on first use: start and reap one child before counting.
        kc::runtime::SpawnOptions o;
        o.argv = {"true"};
        auto warm = kc::runtime::Child::spawn(app_->pool().executor(), o);
        ASSERT_TRUE(warm);
        // Collecting waits for the child to end, so it is not counted as a running child or a
        // zombie in the baseline.
        ASSERT_TRUE(run_on(app_->pool(), kc::runtime::collect(*warm)));
        // Lets go of the finished child before counting: a descriptor still held here would raise
        // the baseline, and its later closing would look like a mismatch.
        warm->reset();
        children_before_ = child_count();
        // The count includes the descriptor that reads /proc/self/fd itself. The later count
        // includes it as well, so the two stay comparable.
        fds_before_ = fd_count();
        fd_names_before_ = fd_list();
    }
    void TearDown() override {
        if (!app_) return;
        // Every tab the test opened has ended: no child, no descriptor of it is left.
        EXPECT_TRUE(eventually([&] { return child_count() == children_before_; }, 10s))
            << child_count() << " children, " << children_before_ << " before";
        // Tests for equality, so a descriptor closed once too often fails as a leaked one does. It
        // polls because the ending of a child is handled on the pool's threads, possibly after the
        // test body has returned. The two lists in the message show which descriptor differs.
        EXPECT_TRUE(eventually([&] { return fd_count() == fds_before_; }, 10s))
            << fd_count() << " descriptors, " << fds_before_ << " before:\n"
            << fd_names_before_ << "now:\n"
            << fd_list();
        // The sink puts an event here when its name or the order and number of its fields is not
        // what it expects, so a change of the event format fails the tests of this fixture even if
        // their text checks pass.
        EXPECT_TRUE(app_->sink().malformed().empty());
    }

    // Returns once the tab is created, not once the login is done. Input may be written straight
    // away; wait with saw() or closed_with() before checking output.
    kc::bridge::Answer open(const std::string& tab, const std::string& server = "srv") {
        return app_->call("create_pty_session", create_args(tab, server));
    }
    kc::bridge::Answer write(const std::string& tab, const std::string& data) {
        return app_->call("write_pty_input", input_args(tab, data));
    }
    // Holds only while the closing line is the very end of the tab's text. A closing line followed
    // by more output, as after reopening the same id, does not satisfy it.
    bool closed_with(const std::string& tab, const std::string& reason, std::chrono::milliseconds t = 20s) {
        return app_->sink().wait_for(tab, [&](const std::string& s) { return ends_with(s, closed_line(reason)); }, t);
    }
    // Searches everything the tab has received, including the terminal's echo of typed commands.
    // Tests therefore type a sum and wait for its result: "echo first-$((40+2))" is echoed as
    // typed, so "first-42" can only come from the shell having run it.
    bool saw(const std::string& tab, const std::string& text, std::chrono::milliseconds t = 20s) {
        return app_->sink().wait_for(tab, [&](const std::string& s) { return s.find(text) != std::string::npos; }, t);
    }
    // Finds the password prompt programs by their name prefix in the private temp folder. They
    // land there because SetUp of the environment pointed TMPDIR at it.
    std::vector<std::filesystem::path> askpass_files() const {
        std::vector<std::filesystem::path> r;
        for (const auto& e : std::filesystem::directory_iterator(TerminalEnv::root() / "tmp"))
            if (e.path().filename().string().starts_with("vl_askpass_")) r.push_back(e.path());
        return r;
    }

    SshServer server_;
    std::filesystem::path data_dir_;
    // Optional because it is built in SetUp after the skip check. Its destructor stops the worker
    // pool, after TearDown has done its counting.
    std::optional<App> app_;
    std::size_t children_before_ = 0, fds_before_ = 0;
    std::string fd_names_before_;
};

TEST_F(TerminalTest, EchoThenExitGivesOutputThenClosingLine) {
    auto a = open("tab-1");
    ASSERT_TRUE(a.ok) << a.json;
    auto info = kc::json::parse(a.json);
    ASSERT_TRUE(info);
    // An assertion, not an expectation: the lines below follow the pointers from find() without
    // testing them.
    ASSERT_EQ(info->members.size(), 6u);
    EXPECT_EQ(info->find("id")->s, "tab-1");
    EXPECT_EQ(info->find("server_id")->s, "srv");
    EXPECT_EQ(info->find("cols")->u, 80u);
    // The creation time is given in UTC with a numeric offset, not with a "Z".
    EXPECT_TRUE(info->find("created_at")->s.ends_with("+00:00")) << info->find("created_at")->s;

    auto w = write("tab-1", "echo hello; exit\n");
    ASSERT_TRUE(w.ok) << w.json;
    EXPECT_EQ(w.json, "null");
    ASSERT_TRUE(closed_with("tab-1", "exit code 0")) << app_->sink().text("tab-1");

    auto text = app_->sink().text("tab-1");
    // The line break tells output from echo: the typed command shows as "hello; exit", and only
    // what echo prints is "hello" followed directly by a line end.
    auto hello = text.find("hello\r\n");
    ASSERT_NE(hello, std::string::npos) << text;
    // The page was told once that the shell started, before anything the shell printed; the marker that told
    // it never reaches the screen.
    auto told = app_->sink().sessions("tab-1");
    // Exactly one event: a second one would mean the start was announced twice.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].state, "started");
    // "at" is the length of the tab's text when the event came, and hello is an offset into that
    // same text, so the two can be compared directly.
    EXPECT_LT(told[0].at, hello);
    EXPECT_EQ(text.find("KC_TAB"), std::string::npos) << text;
    // The closing line comes once, last.
    EXPECT_EQ(text.find("[Session closed"), text.rfind("[Session closed"));
    EXPECT_LT(hello, text.find("[Session closed"));

    // The tab stays until it is closed; writing to its ended shell fails with the pipe's error.
    EXPECT_EQ(app_->ptys().size(), 1u);
    auto late = write("tab-1", "x");
    EXPECT_FALSE(late.ok);
    EXPECT_EQ(late.json, "Failed to write to terminal stdin: Broken pipe");
    // Closing a tab whose shell has already ended succeeds and is what takes it out of the table.
    EXPECT_TRUE(app_->call("close_pty_session", tab_args("tab-1")).ok);
    EXPECT_EQ(app_->ptys().size(), 0u);
}

// ssh's escape character is not ssh's here: "~." and "~C" at a line's start reach the shell, and the session stays.
TEST_F(TerminalTest, TildeAtALineStartIsTheShells) {
    ASSERT_TRUE(open("tab-tilde").ok);
    // ssh would take "~." at the start of a line as the order to disconnect, so the sum after it
    // is printed only if the session survived.
    ASSERT_TRUE(write("tab-tilde", "echo one\n~.\n~C\necho still-$((40+2))\n").ok);
    EXPECT_TRUE(saw("tab-tilde", "still-42")) << app_->sink().text("tab-tilde");
    ASSERT_TRUE(write("tab-tilde", "exit\n").ok);
    EXPECT_TRUE(closed_with("tab-tilde", "exit code 0")) << app_->sink().text("tab-tilde");
    EXPECT_TRUE(app_->call("close_pty_session", tab_args("tab-tilde")).ok);
}

TEST_F(TerminalTest, ClosingARunningTabKillsAndReapsItsChildAtOnce) {
    ASSERT_TRUE(open("tab-s").ok);
    ASSERT_TRUE(write("tab-s", "sleep 1000; echo not-$((1+1))-reached\n").ok);
    ASSERT_TRUE(saw("tab-s", "sleep 1000")); // the remote side echoed the command: it runs
    // One child more than the baseline is the tab's ssh. Without this check the later return to
    // the baseline could pass with no child ever having run.
    ASSERT_TRUE(eventually([&] { return child_count() == children_before_ + 1; }))
        << child_count() << " children, " << children_before_ << " before";

    // The clock starts before the close call, so the one-second limit covers the call and the
    // reaping together. The one-second wait alone would not count time spent inside the call.
    auto t0 = std::chrono::steady_clock::now();
    auto c = app_->call("close_pty_session", tab_args("tab-s"));
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.json, "null");
    EXPECT_TRUE(eventually([&] { return child_count() == children_before_; }, 1s)) << "child still there after 1 s";
    auto elapsed = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(elapsed, 1s);
    // The closing line is sent even though the tab has left the table: it goes to the sink by tab
    // id.
    ASSERT_TRUE(closed_with("tab-s", "terminated by signal"));

    // The tab is gone: input is refused, a second close and a resize do nothing.
    auto w = write("tab-s", "echo again\n");
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.json, "Session not found or already closed");
    EXPECT_TRUE(app_->call("close_pty_session", tab_args("tab-s")).ok);
    EXPECT_TRUE(app_->call("resize_pty_session", R"({"tabId":"tab-s","cols":100,"rows":40})").ok);
    EXPECT_EQ(app_->ptys().size(), 0u);
    // The echoed command contains the sum unevaluated, so "not-2-reached" would appear only if the
    // shell had gone on after sleep was cut off.
    EXPECT_EQ(app_->sink().text("tab-s").find("not-2-reached"), std::string::npos);
}

TEST_F(TerminalTest, UnknownTabsAndServers) {
    struct Case {
        const char* name;
        const char* args;
        bool ok;
        const char* answer;
    };
    // Writing to an unknown tab is an error even with empty data, while closing or resizing one
    // succeeds quietly. A terminal size holds 16-bit numbers, at most 65535, so 70000 rows must be
    // refused. A null answer means that only the refusal is checked, not its wording.
    const Case cases[] = {
        {"write_pty_input", R"({"tabId":"none","data":"ls\n"})", false, "Session not found or already closed"},
        {"write_pty_input", R"({"tabId":"none","data":""})", false, "Session not found or already closed"},
        {"close_pty_session", R"({"tabId":"none"})", true, "null"},
        {"resize_pty_session", R"({"tabId":"none","cols":1,"rows":1})", true, "null"},
        {"create_pty_session", R"({"tabId":"t","serverId":"nope","cols":80,"rows":24,"title":"x"})", false,
         "Server not found"},
        {"create_pty_session", R"({"tabId":"t","serverId":"srv","cols":80,"rows":70000,"title":"x"})", false,
         nullptr},
    };
    for (const auto& c : cases) {
        auto a = app_->call(c.name, c.args);
        EXPECT_EQ(a.ok, c.ok) << c.name << " " << c.args;
        if (c.answer) {
            EXPECT_EQ(a.json, c.answer) << c.name << " " << c.args;
        }
    }
    // The refused creations must leave no half-made tab in the table.
    EXPECT_EQ(app_->ptys().size(), 0u);
}

TEST_F(TerminalTest, ResizeRecordsTheSizeAndEmptyInputSucceeds) {
    ASSERT_TRUE(open("tab-r").ok);
    EXPECT_TRUE(app_->call("resize_pty_session", R"({"tabId":"tab-r","cols":132,"rows":43})").ok);
    // Reads the size from the session table, which shows that it was recorded. Whether the remote
    // terminal learns of it is the subject of the next test.
    auto info = app_->ptys().tab_info("tab-r");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->cols, 132);
    EXPECT_EQ(info->rows, 43);
    EXPECT_EQ(info->title, "T");

    auto e = write("tab-r", "");
    EXPECT_TRUE(e.ok) << e.json;
    // A multi-line paste is one write; both lines run.
    ASSERT_TRUE(write("tab-r", "echo one$((1+1))\necho two$((1+2))\n").ok);
    EXPECT_TRUE(saw("tab-r", "one2\r\n"));
    EXPECT_TRUE(saw("tab-r", "two3\r\n"));
    // A status other than zero shows that the closing line carries the remote shell's own exit
    // code through ssh.
    ASSERT_TRUE(write("tab-r", "exit 7\n").ok);
    EXPECT_TRUE(closed_with("tab-r", "exit code 7"));
    EXPECT_TRUE(app_->call("close_pty_session", tab_args("tab-r")).ok);
}

TEST_F(TerminalTest, TheServerSeesTheTabsSizeAndEveryResize) {
    ASSERT_TRUE(app_->call("create_pty_session", create_args("tab-z", "srv", 132, 43)).ok);
    // A script in the foreground that reports its terminal's size, and again on every SIGWINCH.
    ASSERT_TRUE(write("tab-z", "bash -c 'trap \"echo got-$((1+1))-WINCH; stty size; exit\" WINCH; stty size; "
                               "while :; do sleep 0.1; done'\n")
                    .ok);
    // Waiting for the first report also makes sure the trap is set before the resize: the script
    // installs it ahead of its first stty. A resize sent earlier could go unnoticed by the script.
    ASSERT_TRUE(saw("tab-z", "43 132\r\n")) << app_->sink().text("tab-z");
    EXPECT_TRUE(app_->call("resize_pty_session", R"({"tabId":"tab-z","cols":200,"rows":50})").ok);
    EXPECT_TRUE(saw("tab-z", "got-2-WINCH\r\n50 200\r\n")) << app_->sink().text("tab-z");
    ASSERT_TRUE(write("tab-z", "stty size; exit\n").ok);
    ASSERT_TRUE(closed_with("tab-z", "exit code 0"));
    auto text = app_->sink().text("tab-z");
    // Looks for a second size report, from the login shell after the script has ended. The matched
    // text is 21 characters long with its size starting at offset 13, so searching from offset 20
    // cannot find the first report again.
    EXPECT_NE(text.find("50 200\r\n", text.find("got-2-WINCH\r\n50 200\r\n") + 20), std::string::npos) << text;
    EXPECT_TRUE(app_->call("close_pty_session", tab_args("tab-z")).ok);
}

TEST_F(TerminalTest, ReopeningATabIdClosesTheOldTabFirst) {
    ASSERT_TRUE(open("tab-d").ok);
    ASSERT_TRUE(write("tab-d", "echo first-$((40+2))\n").ok);
    ASSERT_TRUE(saw("tab-d", "first-42\r\n"));
    // An unknown server leaves the open tab alone.
    EXPECT_FALSE(open("tab-d", "nope").ok);
    // The server is looked up before the old tab is touched, so a failed reopening costs the user
    // nothing.
    EXPECT_EQ(app_->ptys().size(), 1u);
    EXPECT_EQ(app_->sink().text("tab-d").find("[Session closed"), std::string::npos);

    ASSERT_TRUE(open("tab-d").ok);
    // Still one: the new session replaces the old one under the id instead of standing beside it.
    EXPECT_EQ(app_->ptys().size(), 1u);
    // The old tab's closing line still arrives under the same id.
    ASSERT_TRUE(saw("tab-d", closed_line("terminated by signal")));
    ASSERT_TRUE(write("tab-d", "echo second-$((40+3)); exit\n").ok);
    ASSERT_TRUE(closed_with("tab-d", "exit code 0"));
    auto text = app_->sink().text("tab-d");
    // The sink joins both sessions into one text because they share the id. The old closing line
    // must come before the new shell's output, or the page would show the new session as closed.
    EXPECT_LT(text.find(closed_line("terminated by signal")), text.find("second-43\r\n"));
    EXPECT_TRUE(app_->call("close_pty_session", tab_args("tab-d")).ok);
}

TEST_F(TerminalTest, SplitCharactersArriveWholeAndBurstsArriveComplete) {
    // A slow sink keeps output in the pipe after ssh has ended: the closing line must still come last.
    app_->sink().delay_us = 300;
    ASSERT_TRUE(open("tab-u").ok);
    // One line of an ASCII byte and 100000 two-byte characters, written in blocks that cut characters, then
    // 3 MB without a line break: many reads, and many of them end inside a character.
    ASSERT_TRUE(write("tab-u",
                      "head -c 100000 /dev/zero | tr '\\0' e | sed \"s/^/a/; s/e/$(printf '\\303\\251')/g\"; echo; "
                      "head -c 3000000 /dev/zero | tr '\\0' '\\132'; echo; exit\n")
                    .ok);
    // The longer limit allows for the sink's delay, which is paid once for each event of over 3 MB
    // of output.
    ASSERT_TRUE(closed_with("tab-u", "exit code 0", 60s));
    auto text = app_->sink().text("tab-u");
    // These three bytes are U+FFFD, the character a decoder puts in place of a broken sequence.
    EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos) << "a character was split";
    std::size_t e_acute = 0, pos = 0;
    while ((pos = text.find("\xC3\xA9", pos)) != std::string::npos) ++e_acute, pos += 2;
    // The exact count works because the command spells the character as octal escapes: \303\251
    // are the bytes C3 A9, so the echoed command adds none. The same goes for the Z below, typed
    // as \132, which is 90 in decimal.
    EXPECT_EQ(e_acute, 100000u);
    EXPECT_EQ(std::count(text.begin(), text.end(), 'Z'), 3000000);
    // The 3 leaves room for an unfinished character carried over from the read before: a UTF-8
    // character has at most four bytes, so at most three can be waiting for the rest.
    for (const auto& e : app_->sink().events("tab-u")) EXPECT_LE(e.data.size(), PtySessionManager::kEventSize + 3);
    EXPECT_TRUE(app_->call("close_pty_session", tab_args("tab-u")).ok);
}

TEST_F(TerminalTest, PasswordLoginThroughThePromptProgram) {
    // The password is optional in the test environment, unlike host, port, user and key, so this
    // test needs a skip of its own.
    if (server_.password.empty()) GTEST_SKIP() << "the test sshd has no password user";
    ASSERT_TRUE(app_->call("save_server", server_json("pw", server_, std::nullopt)).ok);
    // The entry's name is made from the server's id: "pw" gives server_pw_pwd. It must match the
    // id saved above, or the login finds no password.
    EXPECT_TRUE(kc::secrets::SecretsVault::store_secret("server_pw_pwd", kc::secrets::SecretString(server_.password)));
    ASSERT_TRUE(open("tab-p", "pw").ok);
    auto files = askpass_files();
    // The file must already be there when the create call returns, and the next lines use the
    // first entry, so this has to stop the test on failure.
    ASSERT_EQ(files.size(), 1u);
    // The program holds no secret, and only its owner may touch it.
    auto content = run_shell("cat " + shell_quote(files[0].string())).out;
    EXPECT_EQ(content.find(server_.password), std::string::npos);
    // The owner needs the execute bit because ssh runs the file as a program.
    EXPECT_EQ(std::filesystem::status(files[0]).permissions(), std::filesystem::perms::owner_all);

    ASSERT_TRUE(write("tab-p", "echo in-$((6*7)); exit\n").ok);
    ASSERT_TRUE(closed_with("tab-p", "exit code 0"));
    EXPECT_TRUE(saw("tab-p", "in-42\r\n"));
    // Deleted when the child ended, before the tab is closed.
    EXPECT_TRUE(askpass_files().empty());
    EXPECT_TRUE(app_->call("close_pty_session", tab_args("tab-p")).ok);
    // The vault lives in the configuration folder all tests of this run share, so the entry is
    // taken out again.
    EXPECT_TRUE(kc::secrets::SecretsVault::delete_secret("server_pw_pwd"));
}

TEST_F(TerminalTest, ClosingDeletesThePromptProgramOfARunningTab) {
    ASSERT_TRUE(app_->call("save_server", server_json("pw2", server_, server_.key)).ok);
    // A stored passphrase is enough to have a prompt program written, even if ssh never asks for
    // it. That gives a tab logged in by key whose file is still there while it runs.
    EXPECT_TRUE(kc::secrets::SecretsVault::store_secret("server_pw2_passphrase", kc::secrets::SecretString("not-needed")));
    ASSERT_TRUE(open("tab-q", "pw2").ok);
    EXPECT_EQ(askpass_files().size(), 1u);
    ASSERT_TRUE(write("tab-q", "echo up-$((2*2))\n").ok);
    ASSERT_TRUE(saw("tab-q", "up-4\r\n"));
    EXPECT_TRUE(app_->call("close_pty_session", tab_args("tab-q")).ok);
    // Checked once, without waiting: the file must be gone by the time the close call has
    // answered.
    EXPECT_TRUE(askpass_files().empty());
    ASSERT_TRUE(closed_with("tab-q", "terminated by signal"));
    EXPECT_TRUE(kc::secrets::SecretsVault::delete_secret("server_pw2_passphrase"));
}

TEST_F(TerminalTest, AChildThatEndsAtOnceStillGetsItsTab) {
    // Nothing listens on the port the test sshd's port plus one may be; a refused connection ends ssh at once.
    auto dead = server_;
    dead.port = "1";
    ASSERT_TRUE(app_->call("save_server", server_json("dead", dead, std::nullopt)).ok);
    auto a = open("tab-x", "dead");
    // Creation succeeds because ssh itself could be started. The refused connection shows only
    // later, through the session event and the closing line.
    ASSERT_TRUE(a.ok) << a.json;
    // 255 is the status ssh uses for its own errors, as opposed to passing on the remote
    // command's.
    ASSERT_TRUE(closed_with("tab-x", "exit code 255"));
    // The ended tab stays in the table so that its text can still be read, and needs closing like
    // one that worked.
    EXPECT_EQ(app_->ptys().size(), 1u);
    auto told = app_->sink().sessions("tab-x");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].state, "failed");
    auto w = write("tab-x", "ls\n");
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.json, "Failed to write to terminal stdin: Broken pipe");
    EXPECT_TRUE(app_->call("close_pty_session", tab_args("tab-x")).ok);
}

// A tab whose ssh fails shows ssh's own reason before its closing line.
TEST_F(TerminalTest, AFailedConnectionShowsWhyBeforeTheClosingLine) {
    auto dead = server_;
    dead.port = "1";
    ASSERT_TRUE(app_->call("save_server", server_json("refused", dead, std::nullopt)).ok);
    ASSERT_TRUE(app_->call("save_server", server_json("wrongpw", server_, std::nullopt)).ok);
    EXPECT_TRUE(kc::secrets::SecretsVault::store_secret("server_wrongpw_pwd", kc::secrets::SecretString("not the password")));
    // A server of this test's own whose recorded host key is another one: ssh refuses to go on. (ssh reads
    // the known hosts of the account's home, which other tests share: only this server's port is touched.)
    const std::string script = std::string(KC_SOURCE_DIR) + "/scripts/test-sshd";
    const std::string env = (TerminalEnv::root() / "changed.env").string();
    // The script prints the new server's settings as shell assignments. They are kept in a file
    // because the same file is needed to stop that server at the end.
    ASSERT_EQ(run_shell(shell_quote(script) + " start > " + shell_quote(env)).status, 0);
    // Reads one setting by sourcing the file in bash. It is quoted twice: the inner quotes protect
    // the file's path, the outer ones make the whole script a single argument of bash -c.
    auto get = [&](const char* key) {
        return run_shell("bash -c " + shell_quote(". " + shell_quote(env) + "; printf %s \"$" + key + "\"")).out;
    };
    SshServer changed{get("KC_TEST_SSH_HOST"), get("KC_TEST_SSH_PORT"), get("KC_TEST_SSH_USER"), get("KC_TEST_SSH_KEY"), ""};
    const std::string entry = "[" + changed.host + "]:" + changed.port;
    // Keeps the key type and the key itself and drops the comment field, which is the part a
    // known_hosts line needs after the host.
    const std::string other = run_shell("cut -d' ' -f1,2 " + shell_quote(get("KC_TEST_SSH_OTHER_HOSTKEY_PUB"))).out;
    ASSERT_FALSE(other.empty());
    const struct passwd* me = getpwuid(getuid());
    ASSERT_TRUE(me);
    // The home folder comes from the password database because ssh takes it from there, not from
    // HOME, which this program has pointed elsewhere.
    const std::string known = std::string(me->pw_dir) + "/.ssh/known_hosts";
    run_shell("mkdir -p " + shell_quote(std::string(me->pw_dir) + "/.ssh") + "; printf '%s %s' " + shell_quote(entry) +
              " " + shell_quote(other) + " >> " + shell_quote(known));
    ASSERT_TRUE(app_->call("save_server", server_json("changed", changed, changed.key)).ok);
    struct Case {
        std::string server, reason;
        std::string never = {}; // what must not be in the tab
    } cases[] = {
        {"refused", "Connection refused"},
        {"changed", "REMOTE HOST IDENTIFICATION HAS CHANGED"},
        // A wrong saved password is tried once: ssh never asks again.
        {"wrongpw", "Permission denied", "please try again"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        const std::string tab = "tab-" + c.server;
        ASSERT_TRUE(open(tab, c.server).ok);
        EXPECT_TRUE(closed_with(tab, "exit code 255")) << app_->sink().text(tab);
        const std::string text = app_->sink().text(tab);
        const auto why = text.find(c.reason);
        EXPECT_NE(why, std::string::npos) << text;
        // Also covers a missing closing line only in part: find() then gives the largest value and
        // this passes, so the check with closed_with above is the one that proves it came.
        EXPECT_LT(why, text.find("[Session closed"));
        if (!c.never.empty()) {
            EXPECT_EQ(text.find(c.never), std::string::npos) << text;
        }
        // A login that never reached the shell is a failed connection, with ssh's last words as the reason.
        auto told = app_->sink().sessions(tab);
        ASSERT_EQ(told.size(), 1u) << text;
        EXPECT_EQ(told[0].state, "failed");
        EXPECT_NE(told[0].reason, "");
        // The reason given to the page must be words the tab really shows, and the next line makes
        // sure no escape codes for colour come with it.
        EXPECT_NE(text.find(told[0].reason), std::string::npos) << told[0].reason;
        EXPECT_EQ(told[0].reason.find('\x1b'), std::string::npos) << told[0].reason;
        EXPECT_TRUE(app_->call("close_pty_session", tab_args(tab)).ok);
    }
    // Takes the false key out of the account's real known_hosts, where it would otherwise make ssh
    // refuse a later server on the same port.
    run_shell("ssh-keygen -R " + shell_quote(entry) + " -f " + shell_quote(known) + " >/dev/null 2>&1");
    run_shell(shell_quote(script) + " stop " + shell_quote(env));
    EXPECT_TRUE(kc::secrets::SecretsVault::delete_secret("server_wrongpw_pwd"));
}

TEST_F(TerminalTest, KeyPathWithTildeOrPercentIsUsedAndAMissingKeyIsLeftOut) {
    // This is the private home set up for the tests, so "~" in a key path has to be expanded by
    // the application from HOME. ssh would look in the account's own home and not find these
    // copies.
    auto home = std::filesystem::path(std::getenv("HOME"));
    std::filesystem::create_directories(home / ".ssh");
    std::filesystem::copy_file(server_.key, home / ".ssh" / "kc_key", std::filesystem::copy_options::overwrite_existing);
    // ssh ignores a private key that others can read, so the copy is narrowed to its owner.
    std::filesystem::permissions(home / ".ssh" / "kc_key", std::filesystem::perms::owner_read);
    // ssh would read "%d" in a key's name as the home folder.
    std::filesystem::copy_file(server_.key, home / ".ssh" / "kc key %d", std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(home / ".ssh" / "kc key %d", std::filesystem::perms::owner_read);
    struct Case {
        const char* id;
        const char* key_path;
        const char* reason;
    };
    // Without the key no key is offered (no secret, no agent): ssh asks for the password on the terminal.
    const Case cases[] = {{"tilde", "~/.ssh/kc_key", "exit code 0"},
                          {"percent", "~/.ssh/kc key %d", "exit code 0"},
                          {"missing", "~/.ssh/none", nullptr}};
    // A null reason marks the case that never logs in: it waits for the password prompt and then
    // closes the tab while ssh is still asking.
    for (const auto& c : cases) {
        ASSERT_TRUE(app_->call("save_server", server_json(c.id, server_, std::string(c.key_path))).ok);
        std::string tab = std::string("tab-") + c.id;
        ASSERT_TRUE(open(tab, c.id).ok);
        if (c.reason) {
            ASSERT_TRUE(write(tab, "exit\n").ok);
            EXPECT_TRUE(closed_with(tab, c.reason)) << c.key_path << ": " << app_->sink().text(tab);
        } else {
            EXPECT_TRUE(saw(tab, "'s password: ")) << c.key_path << ": " << app_->sink().text(tab);
        }
        EXPECT_TRUE(app_->call("close_pty_session", tab_args(tab)).ok);
    }
    std::filesystem::remove(home / ".ssh" / "kc_key");
    std::filesystem::remove(home / ".ssh" / "kc key %d");
}

TEST_F(TerminalTest, ClosingDuringAWriteThatCannotFinishEndsTheWrite) {
    ASSERT_TRUE(open("tab-w").ok);
    ASSERT_TRUE(write("tab-w", "sleep 1000\n").ok);
    ASSERT_TRUE(saw("tab-w", "sleep 1000"));
    // Nobody reads the remote terminal's input: 16 MB fill every buffer on the way and the write waits.
    auto fut = std::async(std::launch::async, [&] {
        // Runs on a thread of its own because run_on waits for the result, and the test needs its
        // own thread to close the tab meanwhile.
        return run_on(app_->pool(), app_->ptys().write_input("tab-w", std::string(16u << 20, 'x')));
    });
    // Running into the timeout is the wanted result: it shows the write is stuck, so that the
    // close below has something to release.
    EXPECT_EQ(fut.wait_for(3000ms), std::future_status::timeout);
    // The table stays usable meanwhile.
    EXPECT_TRUE(app_->call("resize_pty_session", R"({"tabId":"tab-w","cols":90,"rows":30})").ok);
    EXPECT_TRUE(app_->call("close_pty_session", tab_args("tab-w")).ok);
    // Closing must free the waiting write. Were it still stuck, leaving the test would hang as
    // well, because the destructor of a future from std::async waits for its thread.
    ASSERT_EQ(fut.wait_for(5s), std::future_status::ready);
    auto a = fut.get();
    ASSERT_FALSE(a.has_value());
    // The tab can be missed in two ways: not found when the write starts, or gone under a write
    // already under way. Only the second is what this test is about, so the first counts as a
    // skip.
    if (a.error() == "Session not found or already closed")
        GTEST_SKIP() << "the write had not begun when the tab closed (a heavily loaded machine)";
    EXPECT_EQ(a.error(), "Failed to write to terminal stdin: Broken pipe");
    EXPECT_TRUE(closed_with("tab-w", "terminated by signal"));
}

TEST_F(TerminalTest, ManyTabsAtOnce) {
    constexpr int kTabs = 8;
    std::vector<std::thread> threads;
    for (int k = 0; k < kTabs; ++k)
        threads.emplace_back([&, k] {
            std::string tab = "many-" + std::to_string(k);
            // A failed assertion leaves only this thread's function. The test itself goes on, and
            // the count after the joins shows the missing tab.
            ASSERT_TRUE(open(tab).ok);
            ASSERT_TRUE(write(tab, fmt::format("echo out-$(({}*1000))\n", k)).ok);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(app_->ptys().size(), static_cast<std::size_t>(kTabs));
    for (int k = 0; k < kTabs; ++k) {
        std::string tab = "many-" + std::to_string(k);
        // Tab 3 prints out-3000 from a typed 3*1000, so each tab has a result of its own that its
        // echo cannot produce.
        EXPECT_TRUE(saw(tab, fmt::format("out-{}\r\n", k * 1000)));
        // Each tab sees only its own output.
        for (int j = 0; j < kTabs; ++j) {
            if (j == k) continue;
            EXPECT_EQ(app_->sink().text(tab).find(fmt::format("out-{}\r\n", j * 1000)), std::string::npos);
        }
    }
    // Half end by themselves, half are closed while running.
    for (int k = 0; k < kTabs; ++k) {
        std::string tab = "many-" + std::to_string(k);
        // Odd tabs end with status 3 and stay in the table, even ones are closed at once. The last
        // loop closes all eight: for the even ones that is a second close, which must succeed too.
        if (k % 2) {
            ASSERT_TRUE(write(tab, "exit 3\n").ok);
        } else {
            EXPECT_TRUE(app_->call("close_pty_session", tab_args(tab)).ok);
        }
    }
    for (int k = 0; k < kTabs; ++k) {
        std::string tab = "many-" + std::to_string(k);
        EXPECT_TRUE(closed_with(tab, k % 2 ? "exit code 3" : "terminated by signal")) << tab;
        EXPECT_TRUE(app_->call("close_pty_session", tab_args(tab)).ok);
    }
    EXPECT_EQ(app_->ptys().size(), 0u);
}

TEST(TerminalCommand, SpawnFailureNamesTheReason) {
    // No connection is made here, so placeholder settings do when there is no test sshd.
    auto s = SshServer::from_env().value_or(SshServer{"127.0.0.1", "22", "u", "/nonexistent/key", ""});
    auto dir = std::filesystem::temp_directory_path() / ("kc-term-spawn-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "empty");
    const std::string call = env_or("KC_CALL", "kc-call");
    // Each call is a process of its own. The server saved by the first is known to the second only
    // through the shared data folder.
    auto run = [&](const std::string& name, const std::string& args, const std::string& path) {
        return run_shell("PATH=" + shell_quote(path) + " " + shell_quote(call) + " --data-dir " +
                         shell_quote(dir.string()) + " " + name + " " + shell_quote(args));
    };
    EXPECT_EQ(run("save_server", server_json("srv", s, std::nullopt), "/usr/bin:/bin").out,
              "{\"ok\":true,\"value\":null}\n");
    // With an empty folder as the whole PATH no ssh can be found, so starting it fails with the
    // system's "No such file or directory".
    auto r = run("create_pty_session", create_args("t", "srv"), (dir / "empty").string());
    EXPECT_EQ(r.out, "{\"ok\":false,\"error\":\"Failed to spawn SSH process: No such file or directory. Ensure "
                     "OpenSSH client is installed.\"}\n");
    std::filesystem::remove_all(dir);
}

// ssh processes of terminal tabs to this port whose parent has gone.
std::vector<pid_t> orphaned_tabs(const std::string& port) {
    // Reads /proc directly. A process that ends during the scan gives an empty command line or
    // stat line and is passed over.
    std::vector<pid_t> r;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        auto name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream cmd(e.path() / "cmdline");
        std::string args((std::istreambuf_iterator<char>(cmd)), {});
        // Arguments in cmdline are separated by zero bytes, so the length 11 is given by hand: 4
        // for "ssh", 4 for "-tt", 3 for "-p", each with its zero. The zero after the port keeps 22
        // from matching 2222. A change in the order of ssh's arguments would make this find
        // nothing.
        if (!args.starts_with(std::string("ssh\0-tt\0-p\0", 11) + port + '\0')) continue;
        std::ifstream st(e.path() / "stat");
        std::string line;
        std::getline(st, line);
        // The program name stands in parentheses and may itself contain spaces or parentheses, so
        // the last one is the place to count from. In "4242 (ssh) S 1 ..." the parent's id starts
        // four characters after it, and 1 means init has taken the process over.
        auto p = line.rfind(')');
        if (p != std::string::npos && std::atoi(line.c_str() + p + 4) == 1) r.push_back(std::stoi(name));
    }
    return r;
}

TEST(TerminalCommand, TabsStillOpenWhenTheApplicationEndsLeaveNoSshBehind) {
    auto s = SshServer::from_env();
    if (!s) GTEST_SKIP() << "no test sshd (run through scripts/run-tests)";
    auto dir = std::filesystem::temp_directory_path() / ("kc-term-end-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string call = env_or("KC_CALL", "kc-call");
    // HOME is the test's own folder, so the program's per-user files go there. Error output is
    // dropped because the answers are compared as exact text.
    auto run = [&](const std::string& name, const std::string& args) {
        return run_shell("HOME=" + shell_quote(dir.string()) + " " + shell_quote(call) + " --data-dir " +
                         shell_quote(dir.string()) + " " + name + " " + shell_quote(args) + " 2>/dev/null");
    };
    EXPECT_EQ(run("save_server", server_json("srv", *s, s->key)).out, "{\"ok\":true,\"value\":null}\n");
    // kc-call answers and ends with the tab still open.
    EXPECT_TRUE(run("create_pty_session", create_args("t", "srv")).out.starts_with("{\"ok\":true,"));
    // Once kc-call has ended, a tab's ssh is either gone or left to init: what is left to init must go
    // (the kill may still be on its way).
    std::vector<pid_t> left;
    (void)eventually([&] { return (left = orphaned_tabs(s->port)).empty(); });
    // Ends what is left before reporting it, so a failure here does not leave ssh processes
    // running on the machine.
    for (pid_t p : left) ::kill(p, SIGKILL);
    EXPECT_TRUE(left.empty()) << left.size() << " ssh processes outlived the application";
    std::filesystem::remove_all(dir);
}

} // namespace
