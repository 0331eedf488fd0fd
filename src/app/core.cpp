#include "kc/app/core.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <system_error>

#include "kc/commands/connection.hpp"
#include "kc/commands/file_actions.hpp"
#include "kc/commands/files.hpp"
#include "kc/commands/hostkeys.hpp"
#include "kc/commands/keys.hpp"
#include "kc/commands/logs.hpp"
#include "kc/commands/network.hpp"
#include "kc/commands/password.hpp"
#include "kc/commands/processes.hpp"
#include "kc/commands/safety.hpp"
#include "kc/commands/secrets.hpp"
#include "kc/commands/security.hpp"
#include "kc/commands/server.hpp"
#include "kc/commands/services.hpp"
#include "kc/commands/store.hpp"
#include "kc/commands/terminal.hpp"
#include "kc/hostkeys/known_hosts.hpp"
#include "kc/secrets/vault.hpp"
#include "kc/ssh/pty_sessions.hpp"
#include "kc/store/database.hpp"
#include "kc/store/retention.hpp"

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
    commands::register_processes(table);
    commands::register_logs(table);
    commands::register_security(table);
    commands::register_services(table);
}

namespace {

// The database holds every saved server and host key: only its owner may read it, like the vault.
// The folder and the file are made private before the engine opens the file (its journal files take the
// file's mode); a folder or file that is not ours is left as it is.
// A file that others could read and that cannot be made private is an error: the store is not opened.
std::expected<void, std::string> make_private(const std::filesystem::path& dir, const std::filesystem::path& db) {
    auto refused = [](const std::filesystem::path& p) {
        return std::unexpected(fmt::format("{} is readable by other users and could not be made private: {}",
                                           p.string(), std::strerror(errno)));
    };
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) &&
        ::chmod(dir.c_str(), 0700) != 0)
        return refused(dir);
    int fd = ::open(db.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) &&
            ::fchmod(fd, 0600) != 0) {
            auto error = refused(db);
            ::close(fd);
            return error;
        }
        ::close(fd);
    }
    for (const char* side : {"-wal", "-shm", "-journal"}) {
        auto p = db;
        p += side;
        if (::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) &&
            ::chmod(p.c_str(), 0600) != 0)
            return refused(p);
    }
    return {};
}

} // namespace

std::expected<std::shared_ptr<AppState>, std::string> open_state(const std::filesystem::path& data_dir) {
    std::error_code ec;
    if (!std::filesystem::exists(data_dir, ec)) {
        std::filesystem::create_directories(data_dir.parent_path().empty() ? data_dir : data_dir.parent_path(), ec);
        if (!ec && ::mkdir(data_dir.c_str(), 0700) != 0 && errno != EEXIST)
            ec = std::error_code(errno, std::generic_category());
        if (ec) return std::unexpected("Failed to create app data directory: " + ec.message());
    }
    const auto db_path = data_dir / "data.db";
    if (auto kept = make_private(data_dir, db_path); !kept)
        return std::unexpected("Failed to open SQLite database: " + kept.error());
    // A vault write that was killed midway left its temp file; nothing else will ever remove it.
    secrets::SecretsVault::remove_stale_temp_files();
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
    state->retention = std::make_shared<store::MetricsRetention>(state->db);
    return state;
}

} // namespace kc::app
