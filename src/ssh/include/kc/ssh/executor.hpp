#pragma once
// The SSH executor: every remote operation runs the system's `ssh` client as a child process.
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kc/protocol/records.hpp"
#include "kc/runtime/child.hpp"
#include "kc/secrets/secret_string.hpp"
#include "kc/ssh/login_trace.hpp"

namespace kc::ssh {

// The `ssh` command line without the remote command, plus what the child needs besides its arguments.
struct BaseCommand {
    std::vector<std::string> argv; // argv[0] is "ssh"; the destination is last
    // Set for the child (SSH_ASKPASS, ...). One value is the login secret: every value is wiped on drop.
    std::vector<std::pair<std::string, secrets::SecretString>> env;
    // Deleted once the child has ended (remove_askpass), at the latest when this object goes; whoever takes
    // it out (std::exchange) deletes it instead.
    std::optional<std::filesystem::path> askpass_path;
    std::optional<std::string> key_file; // the identity file given to ssh, as it is named

    BaseCommand() = default;
    BaseCommand(BaseCommand&& other) noexcept;
    BaseCommand& operator=(BaseCommand&& other) noexcept;
    BaseCommand(const BaseCommand&) = delete;
    BaseCommand& operator=(const BaseCommand&) = delete;
    ~BaseCommand() { remove_askpass(); }

    // argv with `remote_command` appended, and env as views into this object (keep it alive until spawned).
    runtime::SpawnOptions spawn_options(std::optional<std::string> remote_command) const;
    // Deletes the password-prompt program, if any; a failure to delete is ignored.
    void remove_askpass();
};

// Whether a child may use (and start) a shared master connection to its destination.
enum class Sharing { Shared, Private };

// One remote script's outcome with what the framing saw: `started` once the server's /bin/sh ran the
// script (so the connection and login held), `finished` when it also reported its end.
struct FramedResult {
    SshExecResult result;
    bool started = false;
    bool finished = false;
    std::string nonce; // the frame word of the run (see stop_remote_script)
};

// What a script fed on standard input gave back.
struct FedScript {
    std::expected<runtime::Collected, std::error_code> out = std::unexpected(std::error_code());
    std::optional<std::string> write_failure; // the OS's words, or that nothing was written
    bool input_held_back = false;             // the reader never said it held the script: no input was sent
    bool ready_timed_out = false;             // ... because the wait for it ran out (the child still ran)
};

class SshExecutor {
public:
    // Each captured output stream is cut off here: the child is killed and the command fails.
    static constexpr std::size_t kOutputLimit = 64u << 20;

    // Never fails; at most one file write (the password-prompt program) and one existence test.
    static BaseCommand build_base_ssh_command(const ServerConfig& server, Sharing sharing = Sharing::Shared);

    // A non-zero exit status is no error; the error is a text for the front end. A connection or login that
    // failed, or an account whose login shell would not run the script, is an error.
    static boost::asio::awaitable<std::expected<SshExecResult, std::string>>
    exec_command(const ServerConfig& server, std::string command, std::optional<std::string> cwd,
                 Sharing sharing = Sharing::Shared);
    // The same, with what the framing saw (the clear shortcut counts as started and finished).
    static boost::asio::awaitable<std::expected<FramedResult, std::string>>
    exec_framed(const ServerConfig& server, std::string command, std::optional<std::string> cwd,
                Sharing sharing = Sharing::Shared);

    // exec_framed in the home folder with `input` on the command's standard input, after the script in the
    // same session; a script that never started is no error here (`started` is false).
    static boost::asio::awaitable<std::expected<FramedResult, std::string>>
    exec_framed_with_input(const ServerConfig& server, std::string command, std::span<const std::uint8_t> input);

    static boost::asio::awaitable<std::expected<void, std::string>>
    upload_file(const ServerConfig& server, std::string remote_path, std::vector<std::uint8_t> data);

    static boost::asio::awaitable<std::expected<std::pair<SystemInfo, LiveMetrics>, std::string>>
    probe_server(const ServerConfig& server, Sharing sharing = Sharing::Shared);

    // The probe on a connection of its own with ssh verbose, for the connection test: the answer, and
    // what ssh said of the login (accepted, refused, or a key it never used).
    static boost::asio::awaitable<ProbeAttempt> probe_login(const ServerConfig& server);

    static std::pair<SystemInfo, LiveMetrics> parse_probe_output(std::string_view fallback_host,
                                                                 std::string_view primary_ip,
                                                                 std::string_view output);

    // The per-user directory of the connection-sharing sockets ("<TMPDIR or /tmp>/vl-<uid>"; under /tmp
    // when TMPDIR's would be too long for a socket or cannot be a ssh configuration value), created 0700
    // and checked (a directory owned by us, not a link); none when it is not safe to use.
    static std::optional<std::filesystem::path> control_directory();
    // The remote script that runs `command` in `cwd` and prints the marker and the final directory;
    // `nonce` makes its start and end lines ones that no output can forge.
    static std::string wrapper_script(std::string_view command, std::string_view cwd, std::string_view nonce = "0");
    // What to hand the login shell so that /bin/sh reads the script from standard input (see script_input)
    // and runs it; the frame word of `nonce` stands in /bin/sh's arguments.
    static std::string script_reader_command(std::string_view nonce);
    // The standard input for script_reader_command of the same `nonce`: a few blank lines, a header with the
    // script's line count, then the script. Data written after it stays on the script's standard input.
    static std::string script_input(std::string_view script, std::string_view nonce);
    // The size of the argument that the reader hands /bin/sh for `script`, its terminating NUL included:
    // what the system's limit on one argument applies to.
    static std::size_t script_argument_bytes(std::string_view script);
    // Ends, on the server, the process group of the framed script of `nonce`.
    static std::string stop_remote_script(std::string_view nonce);
    // Writes `head` (script_input of `nonce`) to the child of script_reader_command(nonce) while its outputs
    // are read; then `input`, only once the reader has printed its ready line (when `wait_for_ready`, the
    // child's input stays open until then even with no input); then closes the child's input.
    static boost::asio::awaitable<FedScript> feed_script(std::shared_ptr<runtime::Child> child, std::string_view nonce,
                                                         std::string_view head, std::span<const char> input,
                                                         bool wait_for_ready = false);
    // A new random word for the start and end lines of one call.
    static std::string new_nonce();
    // The lines that open and close a framed script's output.
    static std::string start_line(std::string_view nonce);
    static std::string end_marker(std::string_view nonce);
    // Printed by the wrapper right before the final working directory, which the end marker follows.
    static std::string cwd_marker(std::string_view nonce);
    // Splits what a framed script printed: start-up output of the login shell before the start line is
    // dropped; the end line gives the script's status.
    static FramedResult unframe(std::string_view nonce, std::string out, std::string err, int ssh_status,
                                std::string_view cwd);
    // The error for a script that never started: ssh's own message when the connection or login failed,
    // else what the account's login shell said.
    static std::string not_started_error(const SshExecResult& r);
    // The error for a script whose connection was lost before its end line came; none when it ended.
    static std::optional<std::string> lost_connection_error(const FramedResult& f);
    // What the probe's output lacks to be read as a whole sample (its markers, a key line, the memory total,
    // the load line); none when it is complete.
    static std::optional<std::string> probe_output_problem(std::string_view output);
    static std::string_view probe_script();
};

// One single-quoted shell word: the remote shell reads `value` literally.
std::string shell_quote(std::string_view value);

// The arguments that give ssh `key_file` as its identity: "-i" and the path, or, for a path that ssh would
// expand ("%d" is a folder), the same path quoted and escaped as a configuration value.
std::vector<std::string> identity_file_arguments(const std::string& key_file);

// `path` as the value of an ssh configuration option given with -o (ControlPath=…, IdentityFile=…): as it
// is when it holds only letters, digits and "/._+,:@-", else in double quotes with its quotes and
// backslashes escaped and each "%" doubled, so that ssh reads back exactly `path`.
std::string config_path_value(std::string_view path);
// Whether config_path_value can carry `path` at all: an absolute path without "${" or control characters
// (ssh expands the first two and a line feed ends the value).
bool config_value_keeps(std::string_view path);

} // namespace kc::ssh
