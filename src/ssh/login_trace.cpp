#include "kc/ssh/login_trace.hpp"

namespace kc::ssh {

namespace {
template <class Fn> void each_line(std::string_view text, Fn fn) {
    for (std::size_t at = 0; at < text.size();) {
        std::size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(at, nl - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        fn(line, text.substr(at, nl + 1 - at));
        at = nl + 1;
    }
}
} // namespace

bool is_ssh_log_line(std::string_view line) {
    // -v prefixes its debug lines; a few lines of the verbose level come bare.
    for (std::string_view p : {"debug1: ", "debug2: ", "debug3: ", "OpenSSH_", "Authenticated to ",
                               "Transferred: sent ", "Bytes per second: "})
        if (line.starts_with(p)) return true;
    return false;
}

std::pair<std::string, std::string> split_ssh_log(std::string_view ssh_stderr) {
    std::pair<std::string, std::string> out;
    each_line(ssh_stderr, [&out](std::string_view line, std::string_view whole) {
        (is_ssh_log_line(line) ? out.first : out.second).append(whole);
    });
    return out;
}

LoginTrace read_login_trace(std::string_view ssh_stderr) {
    LoginTrace t;
    each_line(ssh_stderr, [&t](std::string_view line, std::string_view) {
        if (line.starts_with("Authenticated to ") || line.starts_with("debug1: Authentication succeeded"))
            t.authenticated = true;
        else if (line.starts_with("debug1: Server accepts key:"))
            t.key_accepted = true;
        else if (line.starts_with("debug1: read_passphrase:"))
            t.passphrase_asked = true;
        else if (line.find("UNPROTECTED PRIVATE KEY FILE") != std::string_view::npos)
            t.key_too_open = true;
        // OpenSSH's session for an expired password, with or without PAM.
        else if (!is_ssh_log_line(line) && (line.find("Password change required") != std::string_view::npos ||
                                            line.find("Your password has expired") != std::string_view::npos))
            t.password_expired = true;
    });
    return t;
}

} // namespace kc::ssh
