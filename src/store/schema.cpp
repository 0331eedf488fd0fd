/*
 * Holds the SQL text that builds an SQLite schema of ten tables, with its migration name beside
 * it. Both are plain strings: nothing here runs, and the tables appear when a caller passes the
 * script to the database. The script holds many statements, so it suits Connection::exec, which
 * runs a text to its end, and not Statement::prepare, which compiles just the first statement. The
 * six per-server tables lean on foreign keys, which SQLite enforces per connection and
 * open_connection switches on.
 */
#include "kc/store/database.hpp"

namespace kc::store {

// Repeats the name in the script's own first line. Nothing ties the two together, so a rename has
// to touch both. A const pointer at namespace scope is private to its source file in C++ unless an
// extern declaration comes first, so the include above has to provide one for other files to link
// to these strings.
const char* const kInitialSchemaName = "0001_initial_schema.sql";

// Each CREATE carries IF NOT EXISTS, so a second run leaves existing tables and rows as they are;
// for the same reason a column added here does not reach a database that already has the table.
// Deleting a servers row removes its rows in the six tables that cascade, while known_hosts has no
// such link, so a host key outlives the saved server. The value lists in the SQL comments are not
// enforced by a CHECK. The (server_id, ts) indexes compare times as text, so time order holds only
// when the times are written in one sortable format.
const char* const kInitialSchema = R"SQL(-- Migration: 0001_initial_schema.sql
-- Purpose: Initial SQLite database schema for Velmora Local Data Layer

-- 1. servers: one row per saved server
CREATE TABLE IF NOT EXISTS servers (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL,
    group_name TEXT,
    host TEXT NOT NULL,
    port INTEGER NOT NULL DEFAULT 22,
    username TEXT NOT NULL,
    auth_type TEXT NOT NULL,          -- 'private_key', 'password', 'agent'
    key_path TEXT,
    secret_ref TEXT,                  -- reference to a credential-store item, never a secret in plain text
    pinned INTEGER NOT NULL DEFAULT 0, -- 0 or 1
    sort_order INTEGER NOT NULL DEFAULT 0,
    color_tag TEXT,
    tags_json TEXT,
    created_at TEXT NOT NULL,
    last_accessed_at TEXT
);

-- 2. server_connections: record of connection attempts
CREATE TABLE IF NOT EXISTS server_connections (
    id TEXT PRIMARY KEY NOT NULL,
    server_id TEXT NOT NULL REFERENCES servers(id) ON DELETE CASCADE,
    started_at TEXT NOT NULL,
    ended_at TEXT,
    result TEXT NOT NULL,             -- 'success', 'auth_failed', 'timeout', 'error'
    error_code TEXT,
    latency_ms INTEGER
);
CREATE INDEX IF NOT EXISTS idx_server_connections_server_ts ON server_connections(server_id, started_at);

-- 3. application_sessions: record of application runs
CREATE TABLE IF NOT EXISTS application_sessions (
    id TEXT PRIMARY KEY NOT NULL,
    started_at TEXT NOT NULL,
    ended_at TEXT,
    app_version TEXT NOT NULL,
    os TEXT NOT NULL
);

-- 4. server_metrics: time series of load samples
CREATE TABLE IF NOT EXISTS server_metrics (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    server_id TEXT NOT NULL REFERENCES servers(id) ON DELETE CASCADE,
    ts TEXT NOT NULL,
    resolution TEXT NOT NULL DEFAULT 'raw', -- 'raw', '10s', '1m', '5m'
    cpu REAL NOT NULL,
    mem_used INTEGER NOT NULL,
    mem_total INTEGER NOT NULL,
    disk_json TEXT,
    net_rx INTEGER NOT NULL DEFAULT 0,
    net_tx INTEGER NOT NULL DEFAULT 0,
    load1 REAL NOT NULL DEFAULT 0.0,
    load5 REAL NOT NULL DEFAULT 0.0,
    load15 REAL NOT NULL DEFAULT 0.0,
    proc_count INTEGER NOT NULL DEFAULT 0,
    source TEXT NOT NULL DEFAULT 'ssh_collector' -- 'ssh_collector', 'agent'
);
CREATE INDEX IF NOT EXISTS idx_server_metrics_server_ts ON server_metrics(server_id, ts);

-- 5. cached_logs: log lines kept on request
CREATE TABLE IF NOT EXISTS cached_logs (
    id TEXT PRIMARY KEY NOT NULL,
    server_id TEXT NOT NULL REFERENCES servers(id) ON DELETE CASCADE,
    ts TEXT NOT NULL,
    level TEXT NOT NULL,              -- 'DEBUG', 'INFO', 'WARN', 'ERROR', 'CRIT'
    unit TEXT,
    message TEXT NOT NULL,
    source TEXT NOT NULL              -- 'journald', 'auth.log', 'syslog', 'nginx'
);
CREATE INDEX IF NOT EXISTS idx_cached_logs_server_ts ON cached_logs(server_id, ts);

-- 6. access_events: logins and other access events
CREATE TABLE IF NOT EXISTS access_events (
    id TEXT PRIMARY KEY NOT NULL,
    server_id TEXT NOT NULL REFERENCES servers(id) ON DELETE CASCADE,
    ts TEXT NOT NULL,
    kind TEXT NOT NULL,               -- 'login_success', 'login_failed', 'logout', 'sudo'
    user TEXT NOT NULL,
    ip TEXT NOT NULL,
    method TEXT NOT NULL,
    success INTEGER NOT NULL DEFAULT 1,
    source TEXT NOT NULL DEFAULT 'auth_log' -- 'agent', 'auth_log'
);
CREATE INDEX IF NOT EXISTS idx_access_events_server_ts ON access_events(server_id, ts);

-- 7. security_events: security findings over time
CREATE TABLE IF NOT EXISTS security_events (
    id TEXT PRIMARY KEY NOT NULL,
    server_id TEXT NOT NULL REFERENCES servers(id) ON DELETE CASCADE,
    ts TEXT NOT NULL,
    severity TEXT NOT NULL,           -- 'info', 'warn', 'crit'
    category TEXT NOT NULL,           -- 'ssh_failed', 'sudo_fail', 'open_port', 'ufw'
    summary TEXT NOT NULL,
    details_json TEXT,
    source TEXT NOT NULL DEFAULT 'audit'
);
CREATE INDEX IF NOT EXISTS idx_security_events_server_ts ON security_events(server_id, ts);

-- 8. terminal_sessions: metadata of terminal sessions, never their content
CREATE TABLE IF NOT EXISTS terminal_sessions (
    id TEXT PRIMARY KEY NOT NULL,
    server_id TEXT NOT NULL REFERENCES servers(id) ON DELETE CASCADE,
    started_at TEXT NOT NULL,
    ended_at TEXT,
    cols INTEGER NOT NULL,
    rows INTEGER NOT NULL
);

-- 9. known_hosts: trust-on-first-use host keys, independent of saved servers
CREATE TABLE IF NOT EXISTS known_hosts (
    host TEXT NOT NULL,
    port INTEGER NOT NULL DEFAULT 22,
    key_type TEXT NOT NULL,           -- 'ssh-ed25519', 'rsa-sha2-512', ...
    fingerprint TEXT NOT NULL,
    first_seen TEXT NOT NULL,
    last_seen TEXT NOT NULL,
    PRIMARY KEY (host, port)
);

-- 10. settings: application settings as JSON
CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY NOT NULL,    -- 'app_settings'
    value_json TEXT NOT NULL
);
)SQL";

} // namespace kc::store
