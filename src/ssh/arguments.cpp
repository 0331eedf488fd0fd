/*
 * Finds text that cannot travel in a C argument string and words the refusal. The checks return
 * the first problem met, or nullopt when there is none, and look at the server's fields before the
 * call's own text.
 */
#include "kc/ssh/arguments.hpp"

#include <fmt/format.h>

namespace kc::ssh {

std::optional<std::string> nul_text_problem(std::string_view value, std::string_view what) {
    // A C string ends at its first NUL, so "ls\0 -l" would arrive as "ls"; the view's full length
    // is searched.
    if (value.find('\0') == std::string_view::npos) return std::nullopt;
    return fmt::format("The {} contains a NUL character, which no remote command can carry.", what);
}

std::optional<std::string> server_text_problem(const ServerConfig& server) {
    if (auto p = nul_text_problem(server.host, "host name")) return p;
    if (auto p = nul_text_problem(server.username, "user name")) return p;
    if (server.key_path)
        if (auto p = nul_text_problem(*server.key_path, "key file path")) return p;
    return std::nullopt;
}

std::optional<std::string> command_problem(const ServerConfig& server, std::string_view command, std::string_view cwd) {
    if (auto p = server_text_problem(server)) return p;
    if (auto p = nul_text_problem(command, "command")) return p;
    return nul_text_problem(cwd, "working directory");
}

std::optional<std::string> upload_problem(const ServerConfig& server, std::string_view path) {
    if (auto p = server_text_problem(server)) return p;
    return nul_text_problem(path, "path");
}

std::string too_long_text(std::size_t remote_bytes) {
    // Only words the refusal: comparing the length is up to the caller. The byte taken off leaves
    // room for the terminating NUL.
    return fmt::format("The command is too long to send: {} bytes, while the system passes at most {} bytes "
                       "in one argument.",
                       remote_bytes, kMaxArgumentBytes - 1);
}

} // namespace kc::ssh
