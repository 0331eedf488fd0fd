#pragma once
// The window-free half of the application: opening the shared state and filling the command table.
// The desktop shell and the command-line driver both build on it.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "kc/bridge/app_state.hpp"
#include "kc/bridge/bridge.hpp"

namespace kc::app {

// Every command that is built, beside the bridge's own `ping`.
void register_commands(bridge::CommandTable& table);

// Creates `data_dir` when missing and opens the stores in it; the error is the start-up failure text.
std::expected<std::shared_ptr<AppState>, std::string> open_state(const std::filesystem::path& data_dir);

} // namespace kc::app
