#pragma once
// The desktop shell: one GTK application with the window `main`, whose web view shows the embedded page and
// carries the page's calls to the command bridge.
#include <expected>
#include <filesystem>
#include <string>
#include <functional>
#include <memory>

#include "kc/bridge/app_state.hpp"
#include "kc/bridge/bridge.hpp"
#include "kc/shell/config.hpp"

namespace kc::shell {

struct ShellOptions {
    bool automation = false; // let a WebDriver session drive the window
    bool non_unique = false; // no hand-over to a running instance
};

struct SetupResult {
    std::shared_ptr<AppState> state;
    std::filesystem::path data_dir;
};

// Runs once in the primary instance, after the window exists and before the page is served. It does not
// return on failure: it ends the process with its message.
using SetupStep = std::function<SetupResult()>;

// Runs the application until its window closes; the result is the process status. A later launch hands
// itself to the running instance, which brings its window forward, and ends. The error is the cause when
// the application cannot be started at all (no display).
std::expected<int, std::string> run_shell(const Config& config, const ShellOptions& options, const bridge::CommandTable& table,
              SetupStep setup, const char* argv0);

} // namespace kc::shell
