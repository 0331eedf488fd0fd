/*
 * Starts the application: reads the switches, builds the configuration, fills the command table
 * and hands them to the shell with a callback that opens the state. A failure in any of these
 * stages ends the process with a message on stderr, while a normal end returns the shell's status.
 */
#include "kc/app/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "kc/app/core.hpp"
#include "kc/shell/embedded.hpp"
#include "kc/shell/grant.hpp"
#include "kc/shell/shell.hpp"

namespace kc::app {

namespace {

// Prints the message once: alone when the cause is empty or the same, the cause alone when it
// already begins with the message, else both as "message: cause". The precision in each format is
// needed because a view need not end in a null byte.
[[noreturn]] void stop_start_up(std::string_view message, std::string_view cause) {
    if (cause.empty() || cause == message) std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    else if (std::string_view(cause).starts_with(message)) std::fprintf(stderr, "%.*s\n", static_cast<int>(cause.size()), cause.data());
    else
        std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(message.size()), message.data(),
                     static_cast<int>(cause.size()), cause.data());
    std::fflush(stderr);
    std::exit(EXIT_FAILURE);
}

constexpr std::string_view kRunFailure = "error while running Velmora application";

// The per-user data directory joined with the identifier, else ".velmora" under the working directory.
std::filesystem::path resolve_data_dir() {
    std::filesystem::path dir = shell::app_data_dir();
    if (!dir.empty()) return dir;
    // The error-code overload does not throw when the working directory cannot be read; a relative
    // path is used then.
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    return ec ? std::filesystem::path(".velmora") : cwd / ".velmora";
}

} // namespace

int run(int argc, char** argv) {
    shell::ShellOptions options;
    for (int k = 1; k < argc; ++k) {
        std::string_view a = argv[k];
        if (a == "--automation") options.automation = true;
        else if (a == "--non-unique") options.non_unique = true;
        // anything else is ignored, as a later launch's arguments are
    }

    auto config = shell::build_config_on_large_stack(shell::embedded_assets());
    if (!config) stop_start_up(kRunFailure, config.error());

    bridge::CommandTable table;
    register_commands(table);

    auto setup = []() -> shell::SetupResult {
        std::filesystem::path dir = resolve_data_dir();
        auto state = open_state(dir);
        if (!state) {
            // The view points into the error held by state, which stays alive because the call
            // below does not return.
            std::string_view e = state.error();
            // The message is the error's first part; whatever follows is the cause.
            stop_start_up(e, {});
        }
        return {*state, dir};
    };
    // An empty argument list has no program name to pass, hence the fixed one.
    auto status = shell::run_shell(*config, options, table, setup, argc > 0 ? argv[0] : "kestrune-console");
    if (!status) stop_start_up(kRunFailure, status.error());
    return *status;
}

} // namespace kc::app
