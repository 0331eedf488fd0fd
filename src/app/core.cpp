#include "kc/app/core.hpp"

#include <system_error>

#include "kc/commands/connection.hpp"
#include "kc/commands/file_actions.hpp"
#include "kc/commands/files.hpp"
#include "kc/commands/hostkeys.hpp"
#include "kc/commands/keys.hpp"
#include "kc/commands/network.hpp"
#include "kc/commands/password.hpp"
#include "kc/commands/safety.hpp"
#include "kc/commands/secrets.hpp"
#include "kc/commands/server.hpp"
#include "kc/commands/store.hpp"
#include "kc/commands/terminal.hpp"
#include "kc/hostkeys/known_hosts.hpp"
#include "kc/ssh/pty_sessions.hpp"
#include "kc/store/database.hpp"

namespace kc::app {

void register_commands(bridge::CommandTable& table) {
    commands::register_store(table);
    commands::register_secrets(table);
    commands::register_hostkeys(table);
    commands::register_terminal(table);
    commands::register_server(table);
    commands::register_keys(table);
    commands::register_safety(table);
    commands::register_connection(table);
    commands::register_files(table);
    commands::register_file_actions(table);
    commands::register_network(table);
    commands::register_password(table);
}

std::expected<std::shared_ptr<AppState>, std::string> open_state(const std::filesystem::path& data_dir) {
    std::error_code ec;
    if (!std::filesystem::exists(data_dir, ec)) {
        std::filesystem::create_directories(data_dir, ec);
        if (ec) return std::unexpected("Failed to create app data directory: " + ec.message());
    }
    const auto db_path = data_dir / "data.db";
    auto main_conn = store::open_connection(db_path);
    if (!main_conn) return std::unexpected("Failed to open SQLite database: " + main_conn.error());
    auto db = store::Database::init_connection(std::move(*main_conn));
    if (!db) return std::unexpected("Failed to open SQLite database: " + db.error());
    // Opened only after the main store has set write-ahead logging and created the schema.
    auto hosts_conn = store::open_connection(db_path);
    if (!hosts_conn) return std::unexpected("Failed to open known_hosts connection: " + hosts_conn.error());

    auto state = std::make_shared<AppState>();
    state->db = std::move(*db);
    state->known_hosts = std::make_shared<hostkeys::KnownHostsStore>(std::move(*hosts_conn));
    state->ptys = std::make_shared<ssh::PtySessionManager>();
    return state;
}

} // namespace kc::app
