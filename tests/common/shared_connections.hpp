#pragma once
// Ends the shared connections (masters) that the application left to one destination in a control
// directory: their sockets are named "vl_" + 24 hex digits of SHA-256("user@host:port") + a tag of the
// credentials that opened them.
#include <filesystem>
#include <string>

#include "leftovers.hpp"
#include "run_process.hpp"

namespace kc::test {

inline void end_shared_connections(const std::filesystem::path& control_dir, const std::string& port,
                                   const std::string& user, const std::string& host = "127.0.0.1") {
    const std::string dest = shell_quote(user + "@" + host);
    run_shell("c=$(printf %s " + shell_quote(user + "@" + host + ":" + port) +
              " | sha256sum | cut -c1-24); for s in " + shell_quote(control_dir.string()) +
              "/vl_\"$c\"*; do [ -S \"$s\" ] && ssh -o ControlPath=\"$s\" -O exit -- " + dest +
              " >/dev/null 2>&1; done; true");
    // Masters whose sockets went to /tmp/vl-<uid> (a TMPDIR too long for a socket address) or were removed.
    end_ssh_started_in(control_dir.parent_path().string());
}

} // namespace kc::test
