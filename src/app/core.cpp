#include "kc/app/core.hpp"

#include <system_error>

#include "kc/commands/keys.hpp"
#include "kc/commands/safety.hpp"

namespace kc::app {

void register_commands(bridge::CommandTable& table) {
    commands::register_keys(table);
    commands::register_safety(table);
}

std::expected<std::shared_ptr<AppState>, std::string> open_state(const std::filesystem::path& data_dir) {
    std::error_code ec;
    if (!std::filesystem::exists(data_dir, ec)) {
        std::filesystem::create_directories(data_dir, ec);
        if (ec) return std::unexpected("Failed to create app data directory");
    }
    return std::make_shared<AppState>();
}

} // namespace kc::app
