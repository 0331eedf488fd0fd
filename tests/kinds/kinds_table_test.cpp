// Every remote command against every kind of server of scripts/test-sshd-kinds (login shells, BusyBox,
// Dropbear, start-up files that talk or read standard input, no awk, nologin, /bin/true, a forced command, a
// long user name, a read-only /tmp), through kc-call as the front end calls them, and a terminal tab on each. Each cell must be a right
// answer or a clear error; the table is printed.
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <set>

#include "kc/ssh/executor.hpp"
#include "shared_connections.hpp"
#include "../files/remote_fixture.hpp"

namespace {

using kc::json::Value;
using kc::test::Answer;
using kc::test::json_text;
using kc::test::run_shell;
using kc::test::shell_quote;
namespace fs = std::filesystem;

std::string env(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return v ? v : "";
}

struct Kind {
    std::string column;  // as printed
    std::string account; // KC_KINDS_USER_<account>
    bool dropbear = false;
    bool password = false;
    std::string refusal = {}; // the account runs nothing of ours: the words the server says instead
    bool refuses() const { return !refusal.empty(); }
};

const std::vector<Kind> kKinds = {
    {"bash", "BASH"},
    {"dash", "DASH"},
    {"zsh", "ZSH"},
    {"fish", "FISH"},
    {"mksh", "MKSH"},
    {"tcsh", "TCSH"},
    {"busybox", "BUSYBOX"},
    {"bb-only", "BBONLY"},
    {"no-sysd", "NOTOOLS"},
    {"drop-key", "BASH", true, false},
    {"drop-pw", "BASH", true, true},
    {"greeting", "GREETING"},
    {"zsh-talk", "ZSHTALK"},
    {"fish-talk", "FISHTALK"},
    {"long-user", "LONGNAME"},
    {"ro-tmp", "ROTMP"},
    {"nologin", "NOLOGIN", false, false, "This account is currently not available."},
    {"true-sh", "TRUE", false, false, "(exit status 0)"},
    {"forced", "FORCED", false, false, "This account only shows this notice."},
    {"no-stat", "NOSTAT"},
    {"stdin-rc", "STDINRC"},
    {"no-awk", "NOAWK"},
};

const Value* member(const Value& v, std::string_view key) { return v.find(key); }
std::string text_of(const Value& v, std::string_view key) {
    const Value* m = v.find(key);
    return m && m->type == Value::Type::String ? m->s : std::string();
}
std::uint64_t number_of(const Value& v, std::string_view key) {
    const Value* m = v.find(key);
    return m ? (m->type == Value::Type::Int ? static_cast<std::uint64_t>(m->i) : m->u) : 0;
}

bool has_controls(std::string_view s) {
    for (unsigned char c : s)
        if (c == 0x1b || (c < 0x20 && c != '\n' && c != '\t')) return true;
    return false;
}

// The text a terminal shows, without its control sequences and carriage returns.
std::string screen_text(std::string_view s) {
    std::string out;
    for (std::size_t k = 0; k < s.size(); ++k) {
        const char c = s[k];
        if (c == '\x1b' && k + 1 < s.size()) {
            if (s[k + 1] == '[') {
                k += 2;
                while (k < s.size() && !(s[k] >= 0x40 && s[k] <= 0x7e)) ++k;
            } else if (s[k + 1] == ']') {
                while (k < s.size() && s[k] != '\a' && !(s[k] == '\x1b' && k + 1 < s.size() && s[k + 1] == '\\')) ++k;
            } else {
                // ESC, its intermediate bytes (fish's ESC ( B among them), then one final byte.
                ++k;
                while (k + 1 < s.size() && s[k] >= 0x20 && s[k] <= 0x2f) ++k;
            }
            continue;
        }
        if (c != '\r') out += c;
    }
    return out;
}

// kc-call --stdin as a child: calls go in as lines, answers and terminal events come out as they happen.
class Session {
public:
    Session(const std::string& env_prefix, const fs::path& data_dir) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&fa, fd);
        const std::string cmd = env_prefix + " exec " + shell_quote(env("KC_CALL")) + " --data-dir " +
                                shell_quote(data_dir.string()) + " --stdin 2>/dev/null";
        const char* argv[] = {"/bin/sh", "-c", cmd.c_str(), nullptr};
        if (posix_spawn(&pid_, "/bin/sh", &fa, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~Session() {
        if (to_ >= 0) close(to_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        if (from_ >= 0) close(from_);
    }
    void send(const std::string& line) {
        const std::string l = line + "\n";
        (void)!write(to_, l.data(), l.size());
    }
    // Reads until the terminal text of `tab` satisfies `done` or the time is up; answers that text.
    std::string until(const std::string& tab, const std::function<bool(const std::string&)>& done,
                      std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done(text_)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[4096];
            const ssize_t n = read(from_, buf, sizeof buf);
            if (n <= 0) break;
            pending_.append(buf, static_cast<std::size_t>(n));
            for (std::size_t nl; (nl = pending_.find('\n')) != std::string::npos; pending_.erase(0, nl + 1)) {
                auto v = kc::json::parse(std::string_view(pending_).substr(0, nl));
                if (!v) continue;
                const Value* payload = v->find("payload");
                if (payload && text_of(*payload, "tab_id") == tab) text_ += text_of(*payload, "data");
                if (const Value* ok = v->find("ok"); ok && !ok->b) text_ += "[call failed: " + text_of(*v, "error") + "]";
            }
        }
        return text_;
    }

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string pending_, text_;
};

// One cell: right or not, and what to print.
struct Cell {
    bool right = false;
    std::string shown;
    std::string error; // the error text, when the command answered one
};

class KindsTable : public ::testing::Test {
protected:
    void SetUp() override {
        if (env("KC_KINDS_PORT").empty())
            GTEST_SKIP() << "no servers of other kinds (scripts/test-sshd-kinds needs root; run-tests starts it)";
        char tmpl[] = "/tmp/kc-kinds-test-XXXXXX";
        root_ = mkdtemp(tmpl);
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "tmp");
        // Our own vault, vault key and connection-sharing directory.
        prefix_ = "HOME=" + shell_quote((root_ / "home").string()) + " XDG_CONFIG_HOME=" +
                  shell_quote((root_ / "config").string()) + " TMPDIR=" + shell_quote((root_ / "tmp").string());
        kc_ = std::make_unique<kc::test::KcCall>(prefix_);
    }
    void TearDown() override {
        if (root_.empty()) return;
        // End the masters that our children left behind.
        auto ctl = root_ / "tmp" / ("vl-" + std::to_string(geteuid()));
        for (const Kind& k : kKinds) kc::test::end_shared_connections(ctl, port(k), user(k));
        kc_.reset();
        fs::remove_all(root_);
    }

    static std::string user(const Kind& k) { return env("KC_KINDS_USER_" + k.account); }
    static std::string home(const Kind& k) { return env("KC_KINDS_HOME_" + k.account); }
    static std::string port(const Kind& k) {
        if (k.dropbear) return env("KC_KINDS_DROPBEAR_PORT");
        return env(k.account == "ROTMP" ? "KC_KINDS_ROTMP_PORT" : "KC_KINDS_PORT");
    }

    // Saves the kind as a server (with its password in the vault for a password kind); answers its id.
    std::string save(const Kind& k) {
        const std::string id = "kind-" + k.column;
        std::string key = k.password ? "null" : json_text(env("KC_KINDS_KEY"));
        std::string server = "{\"id\":" + json_text(id) + ",\"name\":" + json_text("Kind " + k.column) +
                             ",\"host\":\"127.0.0.1\",\"port\":" + port(k) + ",\"username\":" + json_text(user(k)) +
                             ",\"auth_type\":" + (k.password ? "\"password\"" : "\"private_key\"") +
                             ",\"key_path\":" + key +
                             ",\"group_name\":null,\"color_tag\":null,\"pinned\":false,\"os_type\":null,"
                             "\"created_at\":\"2024-01-01T00:00:00Z\",\"last_accessed_at\":null}";
        EXPECT_TRUE(call("save_server", "{\"server\":" + server + "}").ok);
        if (k.password) {
            EXPECT_TRUE(call("store_secret", "{\"keyRef\":" + json_text("server_" + id + "_pwd") +
                                                 ",\"secret\":" + json_text(env("KC_KINDS_PASSWORD")) + "}")
                            .ok);
        }
        return id;
    }

    Answer call(const std::string& name, const std::string& args) {
        Answer a = kc_->call(name, args);
        raw_.push_back(a.raw);
        return a;
    }

    // A scratch folder in the account's home with one file, owned by the account.
    std::string scratch(const Kind& k) {
        const std::string dir = home(k) + "/kc-table-" + k.column + "-" + kc::test::random_hex();
        fs::create_directories(dir + "/sub");
        std::ofstream(dir + "/hello.txt") << "hello";
        run_shell("chown -R " + shell_quote(user(k)) + ": " + shell_quote(dir));
        return dir;
    }

    fs::path root_;
    std::string prefix_;
    std::unique_ptr<kc::test::KcCall> kc_;
    std::vector<std::string> raw_; // every answer, for the greeting check
};

// A right answer for an account that runs nothing of ours is a clear error saying so, in the server's words.
Cell refused_cell(const Kind& k, const Answer& a) {
    Cell c;
    c.error = a.error;
    c.right = !a.ok && a.error.find("The server did not run the command") != std::string::npos &&
              a.error.find(k.refusal) != std::string::npos;
    c.shown = c.right ? "err:refused" : "WRONG";
    return c;
}

// An error is clear when it says something, without escape codes.
Cell error_cell(const Answer& a, std::string_view must_hold, std::string_view label) {
    Cell c;
    c.error = a.error;
    c.right = !a.ok && !a.error.empty() && !has_controls(a.error) && a.error.find(must_hold) != std::string::npos;
    c.shown = c.right ? "err:" + std::string(label) : "WRONG";
    return c;
}

TEST_F(KindsTable, EveryCommandOnEveryKindIsARightAnswerOrAClearError) {
    struct Row {
        std::string name;
        std::function<Cell(const Kind&, const std::string& id)> run;
    };
    const std::string local_kernel = run_shell("uname -r").out.substr(0, run_shell("uname -r").out.find('\n'));
    const std::string greeting = env("KC_KINDS_GREETING");
    ASSERT_FALSE(greeting.empty());
    // No account here is root: the firewall box says the rules need root, or that there is no tool to ask.
    const bool firewall_tool = run_shell("for t in ufw iptables; do command -v $t || [ -x /usr/sbin/$t ] || "
                                         "[ -x /sbin/$t ]; done | grep -q .").status == 0;
    const std::string firewall_text = firewall_tool ? "Firewall rules could not be read (needs root)"
                                                    : "No firewall tool found (neither ufw nor iptables is installed)";

    std::vector<Row> rows = {
        {"get_system_info",
         [&](const Kind& k, const std::string& id) {
             Answer a = call("get_system_info", "{\"serverId\":" + json_text(id) + "}");
             if (k.refuses()) return refused_cell(k, a);
             Cell c{a.ok && text_of(a.value, "kernel") == local_kernel && number_of(a.value, "cpu_cores") >= 1 &&
                        number_of(a.value, "ram_total_bytes") > 0 && !text_of(a.value, "hostname").empty(),
                    "ok", a.error};
             if (!c.right) c.shown = "WRONG";
             return c;
         }},
        {"exec_ssh_command",
         [&](const Kind& k, const std::string& id) {
             Answer a = call("exec_ssh_command", "{\"serverId\":" + json_text(id) +
                                                     ",\"command\":\"echo out; echo err >&2; cd /tmp; false\"}");
             if (k.refuses()) return refused_cell(k, a);
             Cell c{a.ok && text_of(a.value, "stdout") == "out\n" && text_of(a.value, "stderr") == "err\n" &&
                        number_of(a.value, "exit_code") == 1 && text_of(a.value, "cwd") == "/tmp",
                    "ok", a.error};
             if (!c.right) c.shown = "WRONG";
             return c;
         }},
        {"get_processes",
         [&](const Kind& k, const std::string& id) {
             Answer a = call("get_processes", "{\"serverId\":" + json_text(id) + "}");
             if (k.refuses()) return refused_cell(k, a);
             // This test's own process, with its real pid and command line, and the account's own processes
             // (the listing itself at least) under its whole user name.
             bool found = false, own = false;
             for (const Value& p : a.value.items) {
                 if (number_of(p, "pid") == static_cast<std::uint64_t>(getpid()) &&
                     text_of(p, "command").find("test_kinds") != std::string::npos && !text_of(p, "user").empty())
                     found = true;
                 if (text_of(p, "user") == user(k)) own = true;
             }
             Cell c{a.ok && found && own, fmt::format("ok {}", a.value.items.size()), a.error};
             if (!c.right) c.shown = "WRONG";
             return c;
         }},
        {"get_services",
         [&](const Kind& k, const std::string& id) {
             Answer a = call("get_services", "{\"serverId\":" + json_text(id) + "}");
             if (k.refuses()) return refused_cell(k, a);
             if (a.ok) return Cell{!a.value.items.empty(), "ok", ""};
             // These machines run no systemd; without systemctl the shell says it is missing.
             return error_cell(a, "Failed to list services: ", k.account == "NOTOOLS" ? "missing" : "no systemd");
         }},
        {"get_logs dmesg",
         [&](const Kind& k, const std::string& id) {
             Answer a = call("get_logs", "{\"serverId\":" + json_text(id) + ",\"source\":\"dmesg\",\"limit\":20}");
             if (k.refuses()) return refused_cell(k, a);
             if (a.ok) return Cell{!a.value.items.empty(), "ok", ""};
             return error_cell(a, "The kernel log is restricted", "restricted");
         }},
        {"get_logs journald",
         [&](const Kind& k, const std::string& id) {
             Answer a = call("get_logs", "{\"serverId\":" + json_text(id) + ",\"source\":\"journald\",\"limit\":20}");
             if (k.refuses()) return refused_cell(k, a);
             // No journal on these machines: an empty list, never lines of anything else.
             return Cell{a.ok && a.value.items.empty(), a.ok ? "ok 0" : "WRONG", a.error};
         }},
        {"get_network_overview",
         [&](const Kind& k, const std::string& id) {
             Answer a = call("get_network_overview", "{\"serverId\":" + json_text(id) + "}");
             if (k.refuses()) return refused_cell(k, a);
             // The server we talk to listens: its port is among the listening sockets.
             const std::string listening = text_of(a.value, "listening_ports");
             Cell c{a.ok && listening.find("127.0.0.1:" + port(k)) != std::string::npos &&
                        !text_of(a.value, "interfaces").empty() && !has_controls(listening) &&
                        text_of(a.value, "firewall") == firewall_text,
                    "ok", a.error};
             if (!c.right) c.shown = "WRONG";
             return c;
         }},
        {"list_directory",
         [&](const Kind& k, const std::string& id) {
             const std::string dir = scratch(k);
             Answer a = call("list_directory", "{\"serverId\":" + json_text(id) + ",\"dirPath\":" + json_text(dir) + "}");
             if (k.refuses()) return refused_cell(k, a);
             bool file = false, sub = false;
             for (const Value& e : a.value.items) {
                 const std::string m = text_of(e, "modified");
                 const bool dated = m.size() == 19 && m[4] == '-' && m[10] == ' ' && m[13] == ':';
                 const Value* is_dir = member(e, "is_dir");
                 // The owner whole, the 16-character name of one account too.
                 if (text_of(e, "name") == "hello.txt" && number_of(e, "size") == 5 && dated && is_dir && !is_dir->b &&
                     text_of(e, "path") == dir + "/hello.txt" && text_of(e, "owner") == user(k))
                     file = true;
                 if (text_of(e, "name") == "sub" && dated && is_dir && is_dir->b) sub = true;
             }
             Cell c{a.ok && file && sub && a.value.items.size() == 2, fmt::format("ok {}", a.value.items.size()),
                    a.error};
             if (!c.right) c.shown = "WRONG";
             return c;
         }},
        {"read_file_content",
         [&](const Kind& k, const std::string& id) {
             const std::string dir = scratch(k);
             Answer a = call("read_file_content",
                             "{\"serverId\":" + json_text(id) + ",\"filePath\":" + json_text(dir + "/hello.txt") + "}");
             if (k.refuses()) return refused_cell(k, a);
             Cell c{a.ok && a.text() == "hello", "ok", a.error};
             if (!c.right) c.shown = "WRONG";
             return c;
         }},
        {"save_file_content",
         [&](const Kind& k, const std::string& id) {
             const std::string dir = scratch(k);
             Answer a = call("save_file_content", "{\"serverId\":" + json_text(id) + ",\"filePath\":" +
                                                      json_text(dir + "/hello.txt") + ",\"content\":\"saved\\n\"}");
             if (k.refuses()) return error_cell(a, "", "refused");
             std::size_t litter = 0;
             for (const auto& e : fs::directory_iterator(dir))
                 if (e.path().filename().string().find(".kc-part-") != std::string::npos) ++litter;
             Cell c{a.ok && kc::test::read_file(dir + "/hello.txt") == "saved\n" && litter == 0, "ok", a.error};
             if (!c.right) c.shown = "WRONG";
             return c;
         }},
        {"upload_file_content",
         [&](const Kind& k, const std::string& id) {
             // Over a file of mode 0640, which the new content keeps (without stat too).
             const std::string dir = scratch(k);
             fs::permissions(dir + "/hello.txt", fs::perms(0640));
             Answer a = call("upload_file_content", "{\"serverId\":" + json_text(id) + ",\"remotePath\":" +
                                                        json_text(dir + "/hello.txt") +
                                                        ",\"base64Data\":\"dXBsb2FkZWQK\"}");
             if (k.refuses()) return error_cell(a, "", "refused");
             const auto mode = fs::status(dir + "/hello.txt").permissions() & fs::perms::all;
             Cell c{a.ok && kc::test::read_file(dir + "/hello.txt") == "uploaded\n" && mode == fs::perms(0640), "ok",
                    a.error};
             if (!c.right) c.shown = "WRONG";
             return c;
         }},
        {"file_action mkdir",
         [&](const Kind& k, const std::string& id) {
             const std::string dir = scratch(k);
             Answer a = call("file_action", "{\"serverId\":" + json_text(id) +
                                                ",\"action\":\"mkdir\",\"path\":" + json_text(dir + "/made/deep") +
                                                ",\"dest\":null}");
             if (k.refuses()) return refused_cell(k, a);
             Cell c{a.ok && fs::is_directory(dir + "/made/deep"), "ok", a.error};
             if (!c.right) c.shown = "WRONG";
             return c;
         }},
        {"kill_process",
         [&](const Kind& k, const std::string& id) {
             // A process of the account's own, started in the background, and then signalled.
             Answer s = call("exec_ssh_command", "{\"serverId\":" + json_text(id) +
                                                     ",\"command\":\"sleep 300 >/dev/null 2>&1 </dev/null & echo $!\"}");
             if (k.refuses()) return refused_cell(k, s);
             const std::string pid = text_of(s.value, "stdout").substr(0, text_of(s.value, "stdout").find('\n'));
             if (!s.ok || pid.empty()) return Cell{false, "WRONG", s.error};
             Answer a = call("kill_process",
                             "{\"serverId\":" + json_text(id) + ",\"pid\":" + pid + ",\"signal\":9,\"force\":false}");
             // Gone, or a zombie waiting for whoever inherited it.
             bool gone = false;
             for (int n = 0; n < 100 && !gone; ++n) {
                 const std::string stat = kc::test::read_file("/proc/" + pid + "/stat");
                 const auto close = stat.rfind(')');
                 gone = stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z");
                 if (!gone) usleep(20000);
             }
             Cell c{a.ok && gone, "ok", a.error};
             if (!c.right) c.shown = "WRONG";
             return c;
         }},
        {"reboot_server",
         [&](const Kind& k, const std::string& id) {
             Answer a = call("reboot_server", "{\"serverId\":" + json_text(id) + "}");
             if (k.refuses()) return refused_cell(k, a);
             // The test servers refuse every power command, and the answer carries their words.
             return error_cell(a, "refused by the test server", "refused");
         }},
        {"change_server_password",
         [&](const Kind& k, const std::string& id) {
             // Another account's password: an ordinary user may not change it, and the server says so.
             Answer a = call("change_server_password", "{\"serverId\":" + json_text(id) +
                                                           ",\"targetUsername\":\"nobody\",\"currentPassword\":null,"
                                                           "\"newPassword\":\"n3w-pass\",\"updateSavedCredentials\":false}");
             if (k.refuses()) return refused_cell(k, a);
             return error_cell(a, "Remote password update failed: ", "refused");
         }},
        {"test_ssh_connection",
         [&](const Kind& k, const std::string& id) {
             std::string auth = k.password
                                    ? "\"authType\":\"password\",\"password\":" + json_text(env("KC_KINDS_PASSWORD"))
                                    : "\"authType\":\"private_key\",\"keyPath\":" + json_text(env("KC_KINDS_KEY"));
             Answer a = call("test_ssh_connection", "{\"host\":\"127.0.0.1\",\"port\":" + port(k) + ",\"username\":" +
                                                        json_text(user(k)) + "," + auth + ",\"serverId\":" +
                                                        json_text(id) + "}");
             const Value* success = member(a.value, "success");
             const bool passed = a.ok && success && success->b;
             if (k.refuses()) {
                 // The login was accepted and the last stage failed, under a title that says what ran instead;
                 // nothing calls the credentials rejected.
                 const Value* error = member(a.value, "error");
                 const std::string details = error ? text_of(*error, "technical_details") : "";
                 const std::string title = error ? text_of(*error, "title") : "";
                 const std::string message = error ? text_of(*error, "message") : "";
                 const Value* steps = member(a.value, "steps");
                 const bool last_stage = steps && steps->items.size() == 5 &&
                                         text_of(steps->items[3], "status") == "success" &&
                                         text_of(steps->items[4], "status") == "failed";
                 const bool clear = a.ok && success && !success->b && last_stage &&
                                    title == "Logged In, but No Command Ran" &&
                                    message.find("login shell") != std::string::npos &&
                                    message.find("rejected") == std::string::npos &&
                                    details.find("The server did not run the command") != std::string::npos &&
                                    details.find(k.refusal) != std::string::npos;
                 return Cell{clear, clear ? "fail:ran-none" : "WRONG", title + ": " + details};
             }
             return Cell{passed, passed ? "success" : "WRONG", passed ? "" : a.raw};
         }},
        {"create_pty_session",
         [&](const Kind& k, const std::string& id) {
             // A tab opens on the account's own login shell and prompt, as a plain ssh -tt login does, and runs
             // what is typed; an account that runs nothing of ours shows the server's words and closes.
             Session t(prefix_, kc_->data_dir());
             t.send("create_pty_session {\"tabId\":\"t\",\"serverId\":" + json_text(id) +
                    ",\"cols\":100,\"rows\":30,\"title\":\"kinds\"}");
             auto closed = [](const std::string& text) { return text.find("[Session closed") != std::string::npos; };
             // Every shell's own prompt ends so: sh's "$ ", zsh's "% ", fish's and tcsh's "> ", root's "# ".
             auto prompted = [](const std::string& shown) {
                 for (const char* end : {"$ ", "% ", "> ", "# "})
                     if (shown.ends_with(end)) return true;
                 return false;
             };
             std::string text = t.until("t", [&](const std::string& all) {
                 return closed(all) || all.find("[call failed") != std::string::npos || prompted(screen_text(all));
             });
             bool warned = false;
             for (const char* word : {"Illegal", "bad signal", "trap:", "parse error", "syntax error", "not found",
                                      "No such file", "Unknown command", "Warning"})
                 warned = warned || screen_text(text).find(word) != std::string::npos;
             if (k.refuses()) {
                 const bool right = closed(text) && screen_text(text).find(k.refusal == "(exit status 0)" ? "" : k.refusal) !=
                                                        std::string::npos;
                 return Cell{right && !warned, right && !warned ? "closed:refused" : "WRONG", screen_text(text)};
             }
             if (closed(text) || !prompted(screen_text(text))) return Cell{false, "WRONG", screen_text(text)};
             // What every one of these shells runs alike (fish and tcsh have no $((...))).
             t.send("write_pty_input {\"tabId\":\"t\",\"data\":\"expr 40 + 2 | sed 's/^/kc-/'\\r\"}");
             text = t.until("t", [&](const std::string& all) { return screen_text(all).find("\nkc-42\n") != std::string::npos; });
             const bool ran = screen_text(text).find("\nkc-42\n") != std::string::npos;
             return Cell{ran && !warned, ran && !warned ? "prompt" : "WRONG", ran && !warned ? "" : screen_text(text)};
         }},
    };

    std::map<std::string, std::string> ids;
    for (const Kind& k : kKinds) ids[k.column] = save(k);

    std::vector<std::vector<Cell>> table(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (const Kind& k : kKinds) table[r].push_back(rows[r].run(k, ids[k.column]));

    // The table, then the error texts it stands for.
    std::string out = fmt::format("{:<23}", "command \\ server");
    for (const Kind& k : kKinds) out += fmt::format(" {:<14}", k.column);
    out += "\n";
    std::map<std::string, std::set<std::string>> errors;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        out += fmt::format("{:<23}", rows[r].name);
        for (std::size_t c = 0; c < kKinds.size(); ++c) {
            const Cell& cell = table[r][c];
            out += fmt::format(" {:<14}", cell.shown);
            if (!cell.error.empty() || !cell.right)
                errors[rows[r].name + (cell.right ? "" : " [" + kKinds[c].column + "]")].insert(cell.error);
        }
        out += "\n";
    }
    out += "errors answered:\n";
    for (const auto& [row, texts] : errors)
        for (const auto& t : texts) {
            std::string one = t;
            for (char& ch : one)
                if (ch == '\n') ch = '|';
            out += fmt::format("  {}: {}\n", row, one.substr(0, 220));
        }
    std::cout << out << std::flush;
    // Also for the test runner, which shows it after the run (ctest keeps a passing test's output to itself).
    std::ofstream(fs::path(KC_BUILD_DIR) / "kinds-table.txt") << out;

    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < kKinds.size(); ++c)
            EXPECT_TRUE(table[r][c].right) << rows[r].name << " on " << kKinds[c].column << ": " << table[r][c].error;

    // Nothing the greeting account's start-up files printed reaches any answer.
    for (const std::string& raw : raw_) EXPECT_EQ(raw.find(greeting), std::string::npos) << raw.substr(0, 400);
}

// A wrong password fails the connection test even right after a command to the same account left a shared
// connection behind.
TEST_F(KindsTable, WrongPasswordFailsRightAfterASuccessfulCommand) {
    for (const Kind& k : {kKinds[0], kKinds[8]}) { // OpenSSH and Dropbear, both logged in with the password
        Kind pw = k;
        pw.password = true;
        pw.column += "-pw";
        const std::string id = save(pw);
        Answer first = call("exec_ssh_command", "{\"serverId\":" + json_text(id) + ",\"command\":\"echo hi\"}");
        ASSERT_TRUE(first.ok) << first.raw;
        ASSERT_EQ(text_of(first.value, "stdout"), "hi\n");
        Answer t = call("test_ssh_connection", "{\"host\":\"127.0.0.1\",\"port\":" + port(pw) + ",\"username\":" +
                                                   json_text(user(pw)) +
                                                   ",\"authType\":\"password\",\"password\":\"not-the-password\"}");
        ASSERT_TRUE(t.ok) << t.raw;
        const Value* success = member(t.value, "success");
        ASSERT_TRUE(success);
        EXPECT_FALSE(success->b) << k.column << ": " << t.raw;
        const Value* error = member(t.value, "error");
        ASSERT_TRUE(error);
        EXPECT_EQ(text_of(*error, "title"), "Authentication Failed");
        // The command still works through its own shared connection afterwards.
        Answer again = call("exec_ssh_command", "{\"serverId\":" + json_text(id) + ",\"command\":\"echo again\"}");
        EXPECT_EQ(text_of(again.value, "stdout"), "again\n") << again.raw;
    }
}

// A power command that the server carried out (its connection dropped under the command, as a server going
// down drops it) is confirmed; one refused to its end is not (the table's reboot row).
TEST_F(KindsTable, APowerCommandThatDropsTheConnectionIsConfirmed) {
    const Kind dropper{"dropper", "DROPPER"};
    const std::string id = save(dropper);
    Answer a = call("reboot_server", "{\"serverId\":" + json_text(id) + "}");
    EXPECT_EQ(a.raw, "{\"ok\":true,\"value\":\"Reboot command sent to Kind dropper. Server is restarting.\"}\n");
    Answer b = call("stop_server", "{\"serverId\":" + json_text(id) + "}");
    EXPECT_EQ(b.raw, "{\"ok\":true,\"value\":\"Shutdown signal sent to Kind dropper. Server is powering off.\"}\n");
    const std::string log = kc::test::read_file(env("KC_KINDS_POWER_LOG"));
    EXPECT_NE(log.find("sudo shutdown -r now\n"), std::string::npos) << log;
    EXPECT_NE(log.find("sudo shutdown -h now\n"), std::string::npos) << log;
}

// A process that keeps a processor busy shows its real CPU share, on BusyBox too, and its owner's whole
// name (16 characters on the long-user account, where ps's own column holds 8).
TEST_F(KindsTable, ABusyProcessCarriesItsShareAndTheWholeUserName) {
    for (const Kind& k : {kKinds[6], kKinds[7], kKinds[14]}) { // busybox, bb-only, long-user
        SCOPED_TRACE(k.column);
        const std::string id = save(k);
        Answer s = call("exec_ssh_command", "{\"serverId\":" + json_text(id) +
                                                ",\"command\":\"sh -c 'while :; do :; done' >/dev/null 2>&1 </dev/null & echo $!\"}");
        ASSERT_TRUE(s.ok) << s.raw;
        const std::string pid = text_of(s.value, "stdout").substr(0, text_of(s.value, "stdout").find('\n'));
        usleep(1500 * 1000);
        Answer a = call("get_processes", "{\"serverId\":" + json_text(id) + "}");
        run_shell("kill -9 " + pid);
        ASSERT_TRUE(a.ok) << a.raw;
        const Value* busy = nullptr;
        for (const Value& p : a.value.items)
            if (std::to_string(number_of(p, "pid")) == pid) busy = &p;
        ASSERT_TRUE(busy) << pid;
        const Value* cpu = busy->find("cpu_percent");
        ASSERT_TRUE(cpu && cpu->type != Value::Type::Null);
        const double share = cpu->type == Value::Type::Float ? cpu->d : static_cast<double>(number_of(*busy, "cpu_percent"));
        std::cout << k.column << ": pid " << pid << " user " << text_of(*busy, "user") << " cpu " << share << " started "
                  << text_of(*busy, "started") << " command " << text_of(*busy, "command") << "\n";
        EXPECT_GT(share, 1.0);
        EXPECT_EQ(text_of(*busy, "user"), user(k));
        EXPECT_FALSE(text_of(*busy, "started").empty());
    }
}

// A writable file in a folder that takes no new file is saved by way of /tmp; where /tmp is read-only the
// save fails, says so, and changes nothing.
TEST_F(KindsTable, SavingBesideAnUnwritableFolderNamesTheReadOnlyTmp) {
    for (const Kind& k : {kKinds[0], kKinds[15]}) { // bash, ro-tmp
        SCOPED_TRACE(k.column);
        const std::string id = save(k);
        const std::string dir = home(k) + "/kc-locked-" + kc::test::random_hex();
        fs::create_directories(dir);
        std::ofstream(dir + "/file.txt") << "before\n";
        run_shell("chown " + shell_quote(user(k)) + ": " + shell_quote(dir + "/file.txt") + "; chmod 0755 " + shell_quote(dir));
        Answer a = call("save_file_content", "{\"serverId\":" + json_text(id) + ",\"filePath\":" +
                                                 json_text(dir + "/file.txt") + ",\"content\":\"after\\n\"}");
        if (k.account == "ROTMP") {
            EXPECT_FALSE(a.ok) << a.raw;
            EXPECT_NE(a.error.find("Read-only file system"), std::string::npos) << a.error;
            EXPECT_NE(a.error.find("Permission denied"), std::string::npos) << a.error;
            EXPECT_EQ(a.error.find("kc-part"), std::string::npos) << a.error;
            EXPECT_EQ(kc::test::read_file(dir + "/file.txt"), "before\n");
        } else {
            EXPECT_TRUE(a.ok) << a.raw;
            EXPECT_EQ(kc::test::read_file(dir + "/file.txt"), "after\n");
        }
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"file.txt"});
        fs::remove_all(dir);
    }
}

// A login that fails is an error for every command, with ssh's own words, listings included.
TEST_F(KindsTable, AFailedLoginIsAnErrorForEveryCommand) {
    Kind bad = kKinds[0];
    bad.column = "bad-pw";
    bad.password = true;
    const std::string id = save(bad);
    ASSERT_TRUE(call("store_secret", "{\"keyRef\":" + json_text("server_" + id + "_pwd") + ",\"secret\":\"wrong\"}").ok);
    const std::string sid = "{\"serverId\":" + json_text(id);
    const std::vector<std::pair<std::string, std::string>> calls = {
        {"get_processes", sid + "}"},
        {"get_services", sid + "}"},
        {"get_logs", sid + ",\"source\":\"syslog\",\"limit\":10}"},
        {"get_network_overview", sid + "}"},
        {"list_directory", sid + ",\"dirPath\":\"\"}"},
        {"read_file_content", sid + ",\"filePath\":\".bashrc\"}"},
        {"exec_ssh_command", sid + ",\"command\":\"true\"}"},
        {"run_network_diagnostic", sid + ",\"tool\":\"ping\",\"target\":\"127.0.0.1\"}"},
        {"reboot_server", sid + "}"},
        {"stop_server", sid + "}"},
    };
    for (const auto& [name, args] : calls) {
        Answer a = call(name, args);
        EXPECT_FALSE(a.ok) << name << ": " << a.raw;
        EXPECT_NE(a.error.find("Permission denied"), std::string::npos) << name << ": " << a.error;
    }
}

// An account whose PATH holds no awk (any of its names): a terminal tab still opens on its prompt and runs
// what is typed.
TEST_F(KindsTable, ATerminalTabOpensItsPromptWithoutAwk) {
    const Kind k{"no-awk", "NOAWK"};
    if (user(k).empty()) GTEST_SKIP() << "the kinds servers have no account without awk";
    const std::string id = save(k);
    Session t(prefix_, kc_->data_dir());
    t.send("create_pty_session {\"tabId\":\"t\",\"serverId\":" + json_text(id) +
           ",\"cols\":100,\"rows\":30,\"title\":\"kinds\"}");
    const std::string prompt = user(k) + "@";
    std::string text = t.until("t", [&](const std::string& all) {
        const std::string shown = screen_text(all);
        return all.find("[Session closed") != std::string::npos ||
               (shown.find(prompt) != std::string::npos && shown.ends_with("$ "));
    });
    ASSERT_EQ(text.find("[Session closed"), std::string::npos) << screen_text(text);
    EXPECT_EQ(screen_text(text).find("not found"), std::string::npos) << screen_text(text);
    // (Its start-up files give the shell the system's PATH again; what matters is what the login had.)
    t.send("write_pty_input {\"tabId\":\"t\",\"data\":\"echo kc-$((40+2))\\r\"}");
    text = t.until("t", [&](const std::string& all) { return screen_text(all).find("\nkc-42\n") != std::string::npos; });
    EXPECT_NE(screen_text(text).find("\nkc-42\n"), std::string::npos) << screen_text(text);
}

// The probe's disk total where df gives none comes from lsblk's sizes: the same figure on an account without
// awk as on one with it, and as awk sums them here.
TEST_F(KindsTable, TheProbeSumsTheDiskSizesWithoutAwk) {
    const auto local = run_shell("lsblk -b -d -n -o SIZE 2>/dev/null | awk '{s+=$1} END {printf \"%.0f\", s}'");
    std::uint64_t expected = 0;
    ASSERT_EQ(std::from_chars(local.out.data(), local.out.data() + local.out.size(), expected).ec, std::errc())
        << local.out;
    if (expected == 0) GTEST_SKIP() << "lsblk shows no disk here";
    for (const Kind& k : {Kind{"bash", "BASH"}, Kind{"no-awk", "NOAWK"}}) {
        SCOPED_TRACE(k.column);
        if (user(k).empty()) GTEST_SKIP() << "the kinds servers are not running";
        const std::string id = save(k);
        // A df that prints nothing leaves lsblk's total as the disk's.
        const std::string script = "df() { return 1; }; " + std::string(kc::ssh::SshExecutor::probe_script());
        Answer a = call("exec_ssh_command", "{\"serverId\":" + json_text(id) + ",\"command\":" + json_text(script) + "}");
        ASSERT_TRUE(a.ok) << a.raw;
        auto [info, metrics] = kc::ssh::SshExecutor::parse_probe_output("h", "", text_of(a.value, "stdout"));
        EXPECT_EQ(info.disk_total_bytes, expected) << text_of(a.value, "stdout");
    }
}


// --- home paths: a home holding a folder literally named "~", and a start-up file that exports CDPATH ---
// Every file command on a "~/…" path, and a command with no working directory or one in "~/logs", acts on
// the account's real home: never inside the folder named "~" (whose files share their names with the
// home's), never in the CDPATH folder (which has a "logs" folder too).
TEST_F(KindsTable, HomePathsActOnTheRealHome) {
    const std::vector<Kind> kinds = {{"tilde-home", "TILDEHOME"}, {"cdpath", "CDPATH"}};
    for (const Kind& k : kinds)
        if (user(k).empty()) GTEST_SKIP() << "the kinds servers have no accounts for home paths";
    struct Row {
        std::string name;
        std::function<Cell(const std::string& id, const fs::path& home)> run;
    };
    auto verdict = [](bool right, const Answer& a) {
        return Cell{right, right ? "ok" : "WRONG", a.ok ? a.raw : a.error};
    };
    auto action = [&](const std::string& id, const std::string& what, const std::string& path) {
        return call("file_action", "{\"serverId\":" + json_text(id) + ",\"action\":" + json_text(what) +
                                       ",\"path\":" + json_text(path) + ",\"dest\":null}");
    };
    auto exec = [&](const std::string& id, const std::optional<std::string>& cwd) {
        return call("exec_ssh_command", "{\"serverId\":" + json_text(id) + ",\"command\":\"pwd\"" +
                                            (cwd ? ",\"cwd\":" + json_text(*cwd) : std::string()) + "}");
    };
    // The entries of a listing by name, with their sizes.
    auto entries = [](const Answer& a) {
        std::map<std::string, std::uint64_t> out;
        for (const Value& e : a.value.items) out[text_of(e, "name")] = number_of(e, "size");
        return out;
    };
    const std::vector<Row> rows = {
        {"read ~/victim",
         [&](const std::string& id, const fs::path&) {
             Answer a = call("read_file_content", "{\"serverId\":" + json_text(id) + ",\"filePath\":\"~/victim\"}");
             return verdict(a.ok && a.text() == "the home\n", a);
         }},
        {"save ~/saved",
         [&](const std::string& id, const fs::path& home) {
             Answer a = call("save_file_content",
                             "{\"serverId\":" + json_text(id) + ",\"filePath\":\"~/saved\",\"content\":\"saved\\n\"}");
             return verdict(
                 a.ok && kc::test::read_file(home / "saved") == "saved\n" && !fs::exists(home / "~" / "saved"), a);
         }},
        {"upload ~/uploaded",
         [&](const std::string& id, const fs::path& home) {
             Answer a = call("upload_file_content",
                             "{\"serverId\":" + json_text(id) +
                                 ",\"remotePath\":\"~/uploaded\",\"base64Data\":\"dXBsb2FkZWQK\"}");
             return verdict(a.ok && kc::test::read_file(home / "uploaded") == "uploaded\n" &&
                                !fs::exists(home / "~" / "uploaded"),
                            a);
         }},
        {"touch ~/touched",
         [&](const std::string& id, const fs::path& home) {
             Answer a = action(id, "touch", "~/touched");
             return verdict(a.ok && fs::is_regular_file(home / "touched") && !fs::exists(home / "~" / "touched"), a);
         }},
        {"mkdir ~/made",
         [&](const std::string& id, const fs::path& home) {
             Answer a = action(id, "mkdir", "~/made");
             return verdict(a.ok && fs::is_directory(home / "made") && !fs::exists(home / "~" / "made"), a);
         }},
        {"delete ~/doomed",
         [&](const std::string& id, const fs::path& home) {
             std::ofstream(home / "doomed") << "the home\n";
             const bool tilde = fs::is_directory(home / "~");
             if (tilde) std::ofstream(home / "~" / "doomed") << "the folder named ~\n";
             Answer a = action(id, "delete", "~/doomed");
             return verdict(a.ok && !fs::exists(home / "doomed") && fs::exists(home / "~" / "doomed") == tilde, a);
         }},
        {"list ~/logs",
         [&](const std::string& id, const fs::path&) {
             Answer a = call("list_directory", "{\"serverId\":" + json_text(id) + ",\"dirPath\":\"~/logs\"}");
             return verdict(a.ok && entries(a) == std::map<std::string, std::uint64_t>{{"in-home", 9}}, a);
         }},
        {"list ~",
         [&](const std::string& id, const fs::path&) {
             Answer a = call("list_directory", "{\"serverId\":" + json_text(id) + ",\"dirPath\":\"~\"}");
             const auto e = entries(a);
             return verdict(a.ok && e.count("victim") && e.at("victim") == 9 && e.count(".bashrc"), a);
         }},
        {"exec, no cwd",
         [&](const std::string& id, const fs::path& home) {
             Answer a = exec(id, std::nullopt);
             return verdict(a.ok && text_of(a.value, "stdout") == home.string() + "\n" &&
                                text_of(a.value, "cwd") == home.string(),
                            a);
         }},
        {"exec, cwd ~",
         [&](const std::string& id, const fs::path& home) {
             Answer a = exec(id, "~");
             return verdict(a.ok && text_of(a.value, "stdout") == home.string() + "\n" &&
                                text_of(a.value, "cwd") == home.string(),
                            a);
         }},
        {"exec, cwd ~/logs",
         [&](const std::string& id, const fs::path& home) {
             Answer a = exec(id, "~/logs");
             return verdict(a.ok && text_of(a.value, "stdout") == (home / "logs").string() + "\n" &&
                                text_of(a.value, "cwd") == (home / "logs").string(),
                            a);
         }},
        {"exec, cwd logs",
         [&](const std::string& id, const fs::path& home) {
             Answer a = exec(id, "logs");
             return verdict(a.ok && text_of(a.value, "stdout") == (home / "logs").string() + "\n" &&
                                text_of(a.value, "cwd") == (home / "logs").string(),
                            a);
         }},
    };

    std::vector<std::vector<Cell>> table(rows.size());
    for (const Kind& k : kinds) {
        const std::string id = save(k);
        const fs::path home = this->home(k);
        for (std::size_t r = 0; r < rows.size(); ++r) table[r].push_back(rows[r].run(id, home));
        // What a wrong target made inside "~" goes too, so that every run starts alike.
        for (const char* made : {"saved", "uploaded", "touched", "made", "doomed"}) {
            fs::remove_all(home / made);
            fs::remove_all(home / "~" / made);
        }
        kc::test::end_shared_connections(root_ / "tmp" / ("vl-" + std::to_string(geteuid())), port(k), user(k));
    }
    std::string out = fmt::format("{:<20}", "command \\ server");
    for (const Kind& k : kinds) out += fmt::format(" {:<12}", k.column);
    out += "\n";
    for (std::size_t r = 0; r < rows.size(); ++r) {
        out += fmt::format("{:<20}", rows[r].name);
        for (const Cell& c : table[r]) out += fmt::format(" {:<12}", c.shown);
        out += "\n";
    }
    std::cout << out << std::flush;
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < kinds.size(); ++c)
            EXPECT_TRUE(table[r][c].right) << rows[r].name << " on " << kinds[c].column << ": " << table[r][c].error;
}
// --- end of home paths ---

} // namespace

// --- hand-over accounts: a .bashrc that hands every login over to another shell ---
namespace {

// An account whose .bashrc runs `exec zsh`, `exec bash --norc` or `exec fish`: that shell would read the
// command's standard input as its own script. Nothing of it runs there (a new password that is a command
// line creates nothing, the password stays), and every answer is the clear sentence without a frame word.
TEST_F(KindsTable, ALoginHandedOverToAnotherShellRunsNothingOfItsInput) {
    const std::vector<Kind> kinds = {{"exec-zsh", "EXECZSH"}, {"exec-bash", "EXECBASH"}, {"exec-fish", "EXECFISH"}};
    auto shadow_entry = [](const std::string& name) {
        const std::string all = kc::test::read_file("/etc/shadow");
        const auto at = all.find("\n" + name + ":");
        return at == std::string::npos ? std::string() : all.substr(at + 1, all.find('\n', at + 1) - at - 1);
    };
    auto clear_refusal = [](const Answer& a) {
        return !a.ok && a.error.find("did not run the command") != std::string::npos &&
               a.error.find("hand the login over to another shell") != std::string::npos &&
               a.error.find("___") == std::string::npos && a.error.find("not found") == std::string::npos &&
               !has_controls(a.error);
    };
    struct Row {
        std::string name;
        std::function<bool(const Kind&, const std::string& id, std::string& error)> run;
    };
    const std::vector<Row> rows = {
        {"change_server_password",
         [&](const Kind& k, const std::string& id, std::string& error) {
             const std::string before = shadow_entry(user(k));
             Answer a = call("change_server_password",
                             "{\"serverId\":" + json_text(id) + ",\"targetUsername\":" + json_text(user(k)) +
                                 ",\"currentPassword\":" + json_text(env("KC_KINDS_PASSWORD")) +
                                 ",\"newPassword\":\"touch ~/PWNED\",\"updateSavedCredentials\":true}");
             error = a.error;
             // Nothing was created, the password is the old one, and the saved one was not replaced.
             Answer saved = call("has_secret", "{\"keyRef\":" + json_text("server_" + id + "_pwd") + "}");
             return clear_refusal(a) && !fs::exists(home(k) + "/PWNED") && !before.empty() &&
                    shadow_entry(user(k)) == before && saved.ok && !saved.value.b;
         }},
        {"exec_ssh_command",
         [&](const Kind&, const std::string& id, std::string& error) {
             Answer a = call("exec_ssh_command", "{\"serverId\":" + json_text(id) + ",\"command\":\"echo hi\"}");
             error = a.error;
             return clear_refusal(a);
         }},
        {"save_file_content",
         [&](const Kind& k, const std::string& id, std::string& error) {
             const std::string dir = scratch(k);
             Answer a = call("save_file_content", "{\"serverId\":" + json_text(id) + ",\"filePath\":" +
                                                      json_text(dir + "/hello.txt") +
                                                      ",\"content\":\"touch ~/PWNED\\n\"}");
             error = a.error;
             return clear_refusal(a) && kc::test::read_file(dir + "/hello.txt") == "hello" &&
                    !fs::exists(home(k) + "/PWNED");
         }},
    };
    std::string table = fmt::format("{:<23}", "command \\ server");
    for (const Kind& k : kinds) table += fmt::format(" {:<10}", k.column);
    table += "\n";
    std::map<std::string, std::string> ids;
    for (const Kind& k : kinds) {
        if (user(k).empty()) GTEST_SKIP() << "the kinds servers have no hand-over accounts";
        ids[k.column] = save(k);
    }
    for (const Row& r : rows) {
        table += fmt::format("{:<23}", r.name);
        for (const Kind& k : kinds) {
            std::string error;
            const bool right = r.run(k, ids[k.column], error);
            table += fmt::format(" {:<10}", right ? "err:did-not-run" : "WRONG");
            EXPECT_TRUE(right) << r.name << " on " << k.column << ": " << error;
        }
        table += "\n";
    }
    std::cout << table << std::flush;
}

} // namespace
// --- end of hand-over accounts ---
