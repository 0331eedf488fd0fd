/*
 * Turns a failed SSH connection, login or probe into an error a user can act on: a title, a
 * sentence naming the user, host or key concerned, a list of hints, the raw details and a retry
 * flag. Each public function covers one kind of failure and holds little more than its wording;
 * the caller has already worked out which kind it was. They all end in the local helper make,
 * which builds the result. Nothing is shared or remembered between calls, so they can be called in
 * any order.
 */
#include "kc/ssh/diagnostics.hpp"

#include <fmt/format.h>

namespace kc::ssh::diagnostics {

namespace {
// Takes the strings and the list by value so that the temporaries the callers build can be moved
// into the result. Title and message are both plain strings, so swapping them would still compile.
SshDiagnosticError make(std::string title, std::string message, std::vector<std::string> causes,
                        std::string_view details, bool can_retry) {
    // The details are copied into a string of their own, so the result stays valid after the text
    // that the caller's view points to is gone.
    return SshDiagnosticError{std::move(title), std::move(message), std::move(causes), std::string(details),
                              can_retry};
}
} // namespace

// The method is compared exactly: "password" and "agent" have hints of their own, and any other
// text gets the key file hints. The word also goes into the message as given, so "agent" for bob
// reads "The server rejected the agent credentials for user `bob`."
SshDiagnosticError auth_failed(std::string_view username, std::string_view method, std::string_view details) {
    // The hints name only what the login offered: a password login has no key to add, and the reverse.
    std::string second;
    // Every branch below has to fill both strings, since both go into the list unconditionally and
    // one left empty would show up as a blank hint.
    std::string third;
    if (method == "password") {
        second = "Check the password for typos, or whether it has expired";
        third = "The server may not accept password logins (PasswordAuthentication no in sshd_config)";
    } else if (method == "agent") {
        // With an agent the login names no key file, so the hints start from what the agent holds
        // and then turn to the server's list of keys.
        second = "Check that the SSH agent holds a key (ssh-add -l)";
        third = "Ensure the public key of that key is added to ~/.ssh/authorized_keys on the server";
    } else {
        second = "Ensure your public key is added to ~/.ssh/authorized_keys on the server";
        third = "Check that the key file is the private key of that public key";
    }
    // The user name hint comes first because it applies to every method; the two chosen above
    // follow it.
    return make("Authentication Failed",
                fmt::format("The server rejected the {} credentials for user `{}`.", method, username),
                {"Verify the username is correct (e.g. ubuntu, root, debian, ec2-user)", std::move(second),
                 std::move(third)},
                details, true);
}

SshDiagnosticError dns_failure(std::string_view host, std::string_view details) {
    return make("DNS Resolution Failed", fmt::format("Could not resolve hostname `{}`.", host),
                {"Check spelling of the server hostname", "Verify your internet or local network connection",
                 "Check if you need to be connected to a specific VPN"},
                details, true);
}

// Takes no details from the caller: the two fingerprints become the details. It is the one
// function here that passes false for can_retry, since another attempt would meet the same changed
// key.
SshDiagnosticError host_key_mismatch(std::string_view host, std::string_view expected_fingerprint,
                                     std::string_view actual_fingerprint) {
    // The extra blanks after "Actual fingerprint:" put both fingerprints in the same column, so
    // they can be compared by eye. The formatted text is a temporary that lives until make
    // returns, and make has copied it by then.
    return make("HOST KEY VERIFICATION FAILED",
                fmt::format("The host key for {} has changed from what was previously trusted!", host),
                {"POSSIBLE MAN-IN-THE-MIDDLE ATTACK: Someone may be intercepting the connection",
                 "The server operating system was reinstalled or sshd regenerated host keys",
                 "The IP address was reassigned to a different machine"},
                fmt::format("Expected fingerprint: {}\nActual fingerprint:   {}", expected_fingerprint,
                            actual_fingerprint),
                false);
}

// The port appears in the message and again in the second hint: db1 with 2222 gives "Connection
// refused on db1:2222." and "instead of 2222".
SshDiagnosticError connection_refused(std::string_view host, std::uint16_t port, std::string_view details) {
    return make("Connection Refused", fmt::format("Connection refused on {}:{}.", host, port),
                {"The SSH daemon (sshd) may not be running on the server",
                 fmt::format("The server may be listening on a non-standard SSH port instead of {}", port),
                 "Firewall (ufw/iptables) may be rejecting inbound connections"},
                details, true);
}

// The seconds are printed as the caller passes them; nothing is measured here, so they must be the
// limit that really applied.
SshDiagnosticError timeout(std::string_view host, std::uint16_t port, std::uint64_t seconds, std::string_view details) {
    return make("Connection Timed Out",
                fmt::format("Connection to {}:{} timed out after {} seconds.", host, port, seconds),
                {"Check server IP address and availability",
                 "Verify cloud provider security groups / firewall rules allow port 22",
                 "Check if your ISP or local network is dropping SSH traffic"},
                details, true);
}

// Unlike a refused connection, the hints assume that something answered on the port but no host
// key came of it.
SshDiagnosticError handshake_failed(std::string_view host, std::uint16_t port, std::string_view details) {
    return make("SSH Handshake Failed",
                fmt::format("Could not obtain the host key of {}:{}.", host, port),
                {"The service on this port may not be an SSH server",
                 "The SSH daemon may have closed the connection (check its logs and MaxStartups)",
                 "A firewall or proxy may be interrupting the SSH handshake"},
                details, true);
}

// Means that the comparison itself could not be made, not that the key differs. The hints
// therefore point at this machine's storage, and a retry is allowed, unlike in host_key_mismatch.
SshDiagnosticError host_key_check_failed(std::string_view host, std::string_view details) {
    return make("Host Key Check Failed",
                fmt::format("The host key presented by {} could not be checked against the trusted keys.", host),
                {"The local database may be locked by another program",
                 "The application data directory may be full or not writable",
                 "Restart the application and run the test again"},
                details, true);
}

// For a login that succeeded while something else ran in the command's place. When a start-up file
// swallowed the command from standard input, startup_read_input is the one that fits.
SshDiagnosticError login_ran_nothing(std::string_view username, std::string_view details) {
    return make("Logged In, but No Command Ran",
                fmt::format("The server accepted the login of `{}`, but the account's login shell or a command the "
                            "server forces on it ran instead of the test's command.",
                            username),
                {"The account's login shell runs no commands (nologin, /bin/false or /bin/true in /etc/passwd)",
                 "The server forces a command on this account (ForceCommand in sshd_config, or command= in "
                 "authorized_keys)",
                 "A start-up file of the login shell (.bashrc, .profile) ends with exit or starts another program "
                 "with exec"},
                details, true);
}

// The wording leaves open whether the credentials were good; a plain rejection belongs to
// auth_failed.
SshDiagnosticError login_incomplete(std::string_view username, std::string_view details) {
    return make("SSH Login Failed", fmt::format("The SSH login as `{}` did not complete.", username),
                {"The server closed the connection during the login (check its logs, MaxStartups, AllowUsers)",
                 "The host key in ~/.ssh/known_hosts may differ from the one the server presents",
                 "A firewall or proxy may be interrupting the SSH connection"},
                details, true);
}

// Says outright that the login worked, so the hints concern the server's tools and load rather
// than credentials.
SshDiagnosticError probe_failed(std::string_view username, std::string_view details) {
    return make("System Probe Failed",
                fmt::format("Logged in as `{}`, but the server's system information could not be read.", username),
                {"The connection dropped while the system information was read",
                 "A tool the probe runs (df, grep, cat) is missing or failed on the server",
                 "The server may be overloaded or out of memory"},
                details, true);
}

// The entries here are remedies rather than causes, and the second begins with "Or", so their
// order matters.
SshDiagnosticError password_expired(std::string_view username, std::string_view details) {
    return make("Password Expired",
                fmt::format("The server accepted the password of `{}`, but it has expired: the server runs no "
                            "command until a new password is set.",
                            username),
                {"Log in once in a terminal (ssh with a terminal) and set a new password when asked",
                 "Or have an administrator set a new password for the account (passwd, chage)"},
                details, true);
}

// The command travels on standard input, so a start-up file that reads from there consumes it
// before the shell can run it.
SshDiagnosticError startup_read_input(std::string_view username, std::string_view details) {
    return make("Logged In, but a Start-up File Took the Command",
                fmt::format("The server accepted the login of `{}`, but a start-up file of the account's shell read "
                            "the standard input that carries the test's command, so the command never ran.",
                            username),
                {"A line of .bashrc, .profile or .zshenv reads standard input (read, head, cat) when the shell is "
                 "not interactive",
                 "Guard such lines with [ -t 0 ] (a terminal only), or return early from .bashrc when the shell is "
                 "not interactive"},
                details, true);
}

// The user name comes before the key path in the parameters but after it in the message. Both are
// string views, so swapped arguments would compile and give a wrong chmod hint.
SshDiagnosticError key_file_too_open(std::string_view username, std::string_view key_path, std::string_view details) {
    return make("Private Key File Ignored",
                fmt::format("ssh ignored the private key file `{}` because other users can read it, so no key was "
                            "offered for `{}`.",
                            key_path, username),
                {fmt::format("Make the key file readable by its owner only: chmod 600 {}", key_path),
                 "ssh refuses a private key whose permissions are too open (UNPROTECTED PRIVATE KEY FILE)"},
                details, true);
}

// The flag changes only the title and the end of the sentence: true gives "locked by a passphrase
// that the one given did not unlock.", false gives "locked by a passphrase and none was given."
// The hints suit both cases.
SshDiagnosticError key_passphrase_needed(std::string_view username, std::string_view key_path, bool passphrase_given,
                                         std::string_view details) {
    return make(passphrase_given ? "Key Passphrase Not Accepted" : "Key Passphrase Needed",
                fmt::format("The server accepts the key `{}` for `{}`, but the private key is locked by a passphrase "
                            "{}.",
                            key_path, username,
                            passphrase_given ? "that the one given did not unlock" : "and none was given"),
                {"Enter the key's passphrase in the password field and test again",
                 "Or load the key into ssh-agent and use agent authentication"},
                details, true);
}

} // namespace kc::ssh::diagnostics
