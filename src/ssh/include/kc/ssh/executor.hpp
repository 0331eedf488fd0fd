#pragma once
// The SSH executor: every remote operation runs the system's `ssh` client as a child process.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kc/protocol/records.hpp"

namespace kc::ssh {

// The `ssh` command line without the remote command, plus what the child needs besides its arguments.
struct BaseCommand {
    std::vector<std::string> argv;                            // argv[0] is "ssh"
    std::vector<std::pair<std::string, std::string>> env;     // set for the child (SSH_ASKPASS, ...)
    std::optional<std::filesystem::path> askpass_path;        // delete once the child has ended
};

class SshExecutor {
public:
    // Never fails; at most one file write (the password-prompt program) and one existence test.
    static BaseCommand build_base_ssh_command(const ServerConfig& server);

    // A non-zero exit status is no error; the error is a text for the front end.
    static boost::asio::awaitable<std::expected<SshExecResult, std::string>>
    exec_command(const ServerConfig& server, std::string command, std::optional<std::string> cwd);

    static boost::asio::awaitable<std::expected<void, std::string>>
    upload_file(const ServerConfig& server, std::string remote_path, std::vector<std::uint8_t> data);

    static boost::asio::awaitable<std::expected<std::pair<SystemInfo, LiveMetrics>, std::string>>
    probe_server(const ServerConfig& server);

    static std::pair<SystemInfo, LiveMetrics> parse_probe_output(std::string_view fallback_host,
                                                                 std::string_view primary_ip,
                                                                 std::string_view output);
};

} // namespace kc::ssh
