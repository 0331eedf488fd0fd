/*
 * Runs the program named by KC_CALL once per command, against a throwaway data directory, and
 * parses the JSON it prints. A test gets an SshTarget from the environment or skips, builds a
 * KcCall, saves a server and passes its id to later calls; the processes share that server through
 * the data directory. RemoteScratch works on the local file system under the test user's home, so
 * sshd has to serve the same machine's files, and a test checks a remote effect by reading the
 * disk.
 */
#pragma once
// Talks to the test sshd through kc-call, as the application would: a data directory with one saved
// server that logs in with the test key, and helpers to call commands and read their answers.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "kc/protocol/json.hpp"
#include "leftovers.hpp"
#include "kc/protocol/json_writer.hpp"
#include "run_process.hpp"

namespace kc::test {

namespace fs = std::filesystem;

// The result brings its own quotes, so callers paste it in as a complete JSON value.
inline std::string json_text(std::string_view s) {
    std::string out;
    json::append_escaped(out, s);
    return out;
}

inline std::string random_hex(std::size_t n = 8) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    std::string s;
    while (s.size() < n) s += "0123456789abcdef"[rng() % 16];
    return s;
}

// A file that cannot be opened reads as an empty text, the same as an empty file.
inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// One answer of kc-call: {"ok":true,"value":…} or {"ok":false,"error":"…"}.
struct Answer {
    bool ok = false;
    json::Value value;
    std::string error;
    std::string raw;
    // The value as a text (for commands that answer one).
    std::string text() const { return value.type == json::Value::Type::String ? value.s : std::string("<not a text>"); }
};

struct SshTarget {
    std::string host, port, user, home, key, password;

    static std::optional<SshTarget> from_env() {
        auto get = [](const char* n) { const char* v = std::getenv(n); return std::string(v ? v : ""); };
        SshTarget t{get("KC_TEST_SSH_HOST"), get("KC_TEST_SSH_PORT"), get("KC_TEST_SSH_USER"),
                    get("KC_TEST_SSH_HOME"), get("KC_TEST_SSH_KEY"), get("KC_TEST_SSH_PASSWORD")};
        if (t.port.empty() || t.user.empty()) return std::nullopt;
        return t;
    }
};

class KcCall {
public:
    explicit KcCall(std::string env_prefix = "") : env_(std::move(env_prefix)) {
        char tmpl[] = "/tmp/kc-calldata-XXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    ~KcCall() {
        kc::test::end_ssh_started_in(dir_.string());
        fs::remove_all(dir_);
    }
    const fs::path& data_dir() const { return dir_; }

    Answer call(const std::string& name, const std::string& args_json) const {
        const char* kc_call = std::getenv("KC_CALL");
        Answer a;
        if (!kc_call) { a.error = "KC_CALL is not set"; return a; }
        // env_ stays unquoted so that the shell reads it as NAME=value assignments; the rest is
        // quoted, since the JSON holds quotes and may hold other shell characters.
        auto r = run_shell(env_ + " " + shell_quote(kc_call) + " --data-dir " + shell_quote(dir_.string()) + " " +
                           shell_quote(name) + " " + shell_quote(args_json));
        a.raw = r.out;
        auto v = json::parse(r.out);
        if (!v) { a.error = "kc-call printed no envelope: " + r.out; return a; }
        const json::Value* ok = v->find("ok");
        // A missing or non-boolean "ok" counts as a failure.
        a.ok = ok && ok->type == json::Value::Type::Bool && ok->b;
        if (a.ok) {
            if (const json::Value* val = v->find("value")) a.value = *val;
        } else if (const json::Value* e = v->find("error")) {
            a.error = e->s;
        }
        return a;
    }

    // Saves a server that logs in to `t` with the test key; answers its id.
    std::string save_key_server(const SshTarget& t, const std::string& id = "srv-" + random_hex()) const {
        // The port goes in bare, as a JSON number; an empty one would break the JSON, and from_env
        // refuses it.
        std::string server = "{\"id\":" + json_text(id) + ",\"name\":\"test\",\"host\":" + json_text(t.host) +
                             ",\"port\":" + t.port + ",\"username\":" + json_text(t.user) +
                             ",\"auth_type\":\"private_key\",\"key_path\":" + json_text(t.key) +
                             ",\"group_name\":null,\"color_tag\":null,\"pinned\":false,\"os_type\":null,"
                             "\"created_at\":\"2024-01-01T00:00:00Z\",\"last_accessed_at\":null}";
        auto a = call("save_server", "{\"server\":" + server + "}");
        // ASSERT would not compile in a function that returns a value, so a failed save is
        // recorded and the id still answered.
        EXPECT_TRUE(a.ok) << a.raw;
        return id;
    }

private:
    fs::path dir_;
    std::string env_;
};

// A directory in the test user's home that belongs to that user, removed afterwards.
struct RemoteScratch {
    fs::path dir;
    std::string user;
    RemoteScratch(const SshTarget& t) : user(t.user) {
        dir = fs::path(t.home) / ("kc-scratch-" + random_hex());
        fs::create_directories(dir);
        give_to_user();
    }
    ~RemoteScratch() { fs::remove_all(dir); }
    // Hands everything made here locally over to the remote user.
    void give_to_user() const {
        // Giving files away takes root; otherwise they stay with the user running the tests.
        if (getuid() != 0) return;
        run_shell("chown -R " + shell_quote(user) + ": " + shell_quote(dir.string()));
    }
    void write(const fs::path& rel, const std::string& content) const {
        fs::create_directories((dir / rel).parent_path());
        // The temporary stream closes at the end of this statement, so the content is written out
        // before the owner changes.
        std::ofstream(dir / rel, std::ios::binary) << content;
        give_to_user();
    }
    std::size_t count() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    }
};

} // namespace kc::test

// Belongs in the test body itself: GTEST_SKIP returns from the enclosing function, and `var`
// refers into the optional declared beside it.
#define KC_REQUIRE_SSHD_TARGET(var)                                                                       \
    auto var##_opt = kc::test::SshTarget::from_env();                                                    \
    if (!var##_opt) GTEST_SKIP() << "no test sshd (run through scripts/run-tests, which starts it)";    \
    const kc::test::SshTarget& var = *var##_opt
