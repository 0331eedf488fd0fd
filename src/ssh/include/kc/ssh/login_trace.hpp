#pragma once
// What `ssh -v` says of a login in its own words: whether the server took the credentials, and why a key
// was never used.
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "kc/protocol/records.hpp"

namespace kc::ssh {

struct LoginTrace {
    bool authenticated = false;    // "Authenticated to …": the server accepted the credentials
    bool key_too_open = false;     // "UNPROTECTED PRIVATE KEY FILE": ssh ignored the key file
    bool key_accepted = false;     // "Server accepts key": the server would take the key, if signed with it
    bool passphrase_asked = false; // ssh asked the password-prompt program for a passphrase or password
    bool password_expired = false; // the server wants a new password before it runs anything
};

// Reads ssh's error output of a verbose run (its log lines and the server's notices).
LoginTrace read_login_trace(std::string_view ssh_stderr);

// Whether a line of a verbose run's error output is ssh's own log line (and not the server's words).
bool is_ssh_log_line(std::string_view line);

// Splits a verbose run's error output: ssh's log lines first, everything else second.
std::pair<std::string, std::string> split_ssh_log(std::string_view ssh_stderr);

// The system probe run for the connection test, with what ssh said of the login.
struct ProbeAttempt {
    std::expected<std::pair<SystemInfo, LiveMetrics>, std::string> result;
    LoginTrace login;
};

} // namespace kc::ssh
