#pragma once
// The fixed catalog of diagnoses shown when a connection test fails.
#include <cstdint>
#include <string_view>

#include "kc/protocol/records.hpp"

namespace kc::ssh::diagnostics {

SshDiagnosticError auth_failed(std::string_view username, std::string_view method, std::string_view details);
SshDiagnosticError dns_failure(std::string_view host, std::string_view details);
SshDiagnosticError host_key_mismatch(std::string_view host, std::string_view expected_fingerprint,
                                     std::string_view actual_fingerprint);
SshDiagnosticError connection_refused(std::string_view host, std::uint16_t port, std::string_view details);
SshDiagnosticError timeout(std::string_view host, std::uint16_t port, std::uint64_t seconds, std::string_view details);

// The server's host key could not be obtained (it closed, never spoke, or does not speak SSH).
SshDiagnosticError handshake_failed(std::string_view host, std::uint16_t port, std::string_view details);
// The known-hosts store could not answer, so the presented key is unchecked.
SshDiagnosticError host_key_check_failed(std::string_view host, std::string_view details);

// The login was accepted, but the account's login shell or a forced command ran instead of the probe.
SshDiagnosticError login_ran_nothing(std::string_view username, std::string_view details);
// The login ended without the server refusing the credentials (a closed connection, a host key ssh refused).
SshDiagnosticError login_incomplete(std::string_view username, std::string_view details);
// The login held, but the probe's output was cut short or incomplete.
SshDiagnosticError probe_failed(std::string_view username, std::string_view details);
// The server accepted the password, but it has expired: the server runs nothing until it is changed.
SshDiagnosticError password_expired(std::string_view username, std::string_view details);
// The login held, but a start-up file of the account's shell read the standard input that carries the
// command.
SshDiagnosticError startup_read_input(std::string_view username, std::string_view details);
// ssh ignored the private key file because others may read it, so no key was offered.
SshDiagnosticError key_file_too_open(std::string_view username, std::string_view key_path, std::string_view details);
// The server would take the key, but its private half is locked by a passphrase that was not given (or
// did not unlock it).
SshDiagnosticError key_passphrase_needed(std::string_view username, std::string_view key_path, bool passphrase_given,
                                         std::string_view details);

} // namespace kc::ssh::diagnostics
