#pragma once
// Values that cannot travel in an ssh command line are refused with a clear text before anything runs:
// a NUL would silently cut a host, user, command or path short, and one argument is limited in size.
#include <optional>
#include <string>
#include <string_view>

#include "kc/protocol/records.hpp"

namespace kc::ssh {

// The largest single argument the system passes to a program (bytes, its terminating NUL included).
inline constexpr std::size_t kMaxArgumentBytes = 128u * 1024u;

// A NUL in the saved server's host, user name or key file path.
std::optional<std::string> server_text_problem(const ServerConfig& server);
// A NUL in `value`, which the text calls `what` ("command", "path", "working directory").
std::optional<std::string> nul_text_problem(std::string_view value, std::string_view what);
// For a remote command run in `cwd`, and for an upload to `path`: the first problem, if any.
std::optional<std::string> command_problem(const ServerConfig& server, std::string_view command, std::string_view cwd);
std::optional<std::string> upload_problem(const ServerConfig& server, std::string_view path);
// What the user reads when the system refused the command line as too long (E2BIG).
std::string too_long_text(std::size_t remote_bytes);

} // namespace kc::ssh
