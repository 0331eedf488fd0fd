#pragma once
// The accounts of scripts/test-sshd-kinds (KC_KINDS_* variables, set by scripts/run-tests), for tests that
// need one particular kind of server: a forced command, a /bin/true login shell, the connection cutter.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../files/remote_fixture.hpp"

namespace kc::test::kinds {

inline std::string env(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return v ? v : "";
}

inline bool available() { return !env("KC_KINDS_PORT").empty(); }

// `account` is the upper-case kind as the script prints it (FORCED, TRUE, CUTTER, ...).
inline std::string user(const std::string& account) { return env("KC_KINDS_USER_" + account); }
inline std::string home(const std::string& account) { return env("KC_KINDS_HOME_" + account); }
inline std::string port(const std::string& account) {
    if (account == "ROTMP") return env("KC_KINDS_ROTMP_PORT");
    return env("KC_KINDS_PORT");
}

// Saves the account as a server that logs in with the kinds password (kept in the vault as its saved
// password), or with the kinds key; answers its id.
inline std::string save(const KcCall& kc, const std::string& account, bool password,
                        const std::string& id = "kind-" + random_hex()) {
    std::string server = "{\"id\":" + json_text(id) + ",\"name\":" + json_text("Kind " + account) +
                         ",\"host\":\"127.0.0.1\",\"port\":" + port(account) + ",\"username\":" +
                         json_text(user(account)) + ",\"auth_type\":" + (password ? "\"password\"" : "\"private_key\"") +
                         ",\"key_path\":" + (password ? std::string("null") : json_text(env("KC_KINDS_KEY"))) +
                         ",\"group_name\":null,\"color_tag\":null,\"pinned\":false,\"os_type\":null,"
                         "\"created_at\":\"2024-01-01T00:00:00Z\",\"last_accessed_at\":null}";
    EXPECT_TRUE(kc.call("save_server", "{\"server\":" + server + "}").ok);
    if (password) {
        EXPECT_TRUE(kc.call("store_secret", "{\"keyRef\":" + json_text("server_" + id + "_pwd") +
                                                ",\"secret\":" + json_text(env("KC_KINDS_PASSWORD")) + "}")
                        .ok);
    }
    return id;
}

// A password login of our own (no key, no shared connection): true when the server accepts `password`,
// whatever the account then runs.
inline bool password_accepted(const std::string& account, const std::string& password) {
    char tmpl[] = "/tmp/kc-kinds-askpass-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string askpass = dir + "/askpass.sh";
    std::ofstream(askpass) << "#!/bin/sh\nprintf '%s\\n' \"$KC_TEST_PW\"\n";
    std::filesystem::permissions(askpass, std::filesystem::perms::owner_all);
    auto r = run_shell("KC_TEST_PW=" + shell_quote(password) + " SSH_ASKPASS=" + shell_quote(askpass) +
                       " SSH_ASKPASS_REQUIRE=force DISPLAY=none:0 ssh -F /dev/null -o ControlMaster=no"
                       " -o ControlPath=none -o PubkeyAuthentication=no -o PreferredAuthentications=password"
                       " -o NumberOfPasswordPrompts=1 -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null"
                       " -o ConnectTimeout=10 -p " + port(account) + " -- " +
                       shell_quote(user(account) + "@127.0.0.1") + " true </dev/null >/dev/null 2>&1");
    std::filesystem::remove_all(dir);
    return r.status != 255;
}

// Arms the cutter account's `tool`: the next time it runs there, it prints one line and drops the
// connection under itself.
inline void cut_at(const std::string& tool) { std::ofstream(env("KC_KINDS_CUT_AT") + "/" + tool) << ""; }
// Whether the armed tool has fired (the cutter removes the file when it does).
inline bool fired(const std::string& tool) {
    return !std::filesystem::exists(env("KC_KINDS_CUT_AT") + "/" + tool);
}

} // namespace kc::test::kinds
