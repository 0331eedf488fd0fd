/*
 * Writes the program's records as JSON through a Writer, with one write_json overload for each
 * type. A record becomes an object: it is opened, its members are passed on under fixed keys in a
 * fixed order, and it is closed. Members go out as stored, with two exceptions in form: the host
 * key result takes a different shape for each outcome, and a terminal tab's creation time is
 * formatted first. Nothing is checked or worked out here, so a record must be complete and
 * consistent before it is written. Each begin_object needs its end_object, and each key exactly
 * one value.
 */
#include "kc/protocol/records.hpp"

namespace kc {

// These names are the ones read::auth_type accepts, so a written value can be read back; a change
// must be made in both places.
const char* to_text(AuthType a) {
    switch (a) {
    case AuthType::PrivateKey: return "private_key";
    case AuthType::Password: return "password";
    case AuthType::Agent: return "agent";
    }
    // Reached only by a value outside the three enumerators. The switch has no default, which lets
    // compilers warn when a new enumerator lacks a case.
    return "private_key";
}

// The enum is a bare string in the output, the simpler of the two forms its reader takes.
void write_json(Writer& w, AuthType v) { w.value(to_text(v)); }

// The keys match the table in read::server_config, which finds them by name. Of the thirteen,
// those required there must be written here, or the object cannot be read back.
void write_json(Writer& w, const ServerConfig& r) {
    w.begin_object();
    w.field("id", r.id);
    w.field("name", r.name);
    w.field("host", r.host);
    w.field("port", r.port);
    w.field("username", r.username);
    w.field("auth_type", r.auth_type);
    // Optional members need no test here: the reader of this record takes null and an absent key
    // alike.
    w.field("key_path", r.key_path);
    w.field("group_name", r.group_name);
    w.field("color_tag", r.color_tag);
    w.field("pinned", r.pinned);
    w.field("os_type", r.os_type);
    w.field("created_at", r.created_at);
    w.field("last_accessed_at", r.last_accessed_at);
    w.end_object();
}

// Byte counts and uptime go out in the units their keys name, without scaling. Used, available and
// total disk space are three separate members; their agreement is up to whoever fills the record.
void write_json(Writer& w, const SystemInfo& r) {
    w.begin_object();
    w.field("hostname", r.hostname);
    w.field("os_name", r.os_name);
    w.field("os_version", r.os_version);
    w.field("kernel", r.kernel);
    w.field("arch", r.arch);
    w.field("uptime_seconds", r.uptime_seconds);
    w.field("cpu_model", r.cpu_model);
    w.field("cpu_cores", r.cpu_cores);
    w.field("ram_total_bytes", r.ram_total_bytes);
    w.field("disk_total_bytes", r.disk_total_bytes);
    w.field("disk_used_bytes", r.disk_used_bytes);
    w.field("disk_available_bytes", r.disk_available_bytes);
    w.field("primary_ip", r.primary_ip);
    w.end_object();
}

// Percentages are not computed from the byte counts beside them. If 4 of 8 GB are used,
// ram_percent must already hold 50 when the record arrives.
void write_json(Writer& w, const LiveMetrics& r) {
    w.begin_object();
    w.field("timestamp", r.timestamp);
    w.field("cpu_percent", r.cpu_percent);
    w.field("ram_used_bytes", r.ram_used_bytes);
    w.field("ram_total_bytes", r.ram_total_bytes);
    w.field("ram_percent", r.ram_percent);
    w.field("swap_used_bytes", r.swap_used_bytes);
    w.field("swap_total_bytes", r.swap_total_bytes);
    w.field("disk_used_bytes", r.disk_used_bytes);
    w.field("disk_total_bytes", r.disk_total_bytes);
    w.field("disk_available_bytes", r.disk_available_bytes);
    w.field("disk_percent", r.disk_percent);
    w.field("net_rx_bytes_per_sec", r.net_rx_bytes_per_sec);
    w.field("net_tx_bytes_per_sec", r.net_tx_bytes_per_sec);
    w.field("load_avg_1m", r.load_avg_1m);
    w.field("load_avg_5m", r.load_avg_5m);
    w.field("load_avg_15m", r.load_avg_15m);
    w.field("process_count", r.process_count);
    w.end_object();
}

void write_json(Writer& w, const ProcessItem& r) {
    w.begin_object();
    w.field("pid", r.pid);
    w.field("ppid", r.ppid);
    w.field("user", r.user);
    w.field("cpu_percent", r.cpu_percent);
    w.field("mem_percent", r.mem_percent);
    w.field("mem_rss_bytes", r.mem_rss_bytes);
    w.field("state", r.state);
    w.field("started", r.started);
    w.field("command", r.command);
    w.end_object();
}

void write_json(Writer& w, const LogItem& r) {
    w.begin_object();
    w.field("id", r.id);
    w.field("timestamp", r.timestamp);
    w.field("level", r.level);
    w.field("unit", r.unit);
    w.field("message", r.message);
    w.field("source", r.source);
    w.end_object();
}

// The outcome is carried by success alone; the other keys are the same for accepted and failed
// attempts.
void write_json(Writer& w, const AccessRecord& r) {
    w.begin_object();
    w.field("id", r.id);
    w.field("timestamp", r.timestamp);
    w.field("kind", r.kind);
    w.field("user", r.user);
    w.field("ip", r.ip);
    w.field("method", r.method);
    w.field("success", r.success);
    w.field("duration_seconds", r.duration_seconds);
    w.end_object();
}

// is_public is taken from the record, not derived from address.
void write_json(Writer& w, const ListeningPort& r) {
    w.begin_object();
    w.field("protocol", r.protocol);
    w.field("port", r.port);
    w.field("address", r.address);
    w.field("process_name", r.process_name);
    w.field("pid", r.pid);
    w.field("is_public", r.is_public);
    w.end_object();
}

void write_json(Writer& w, const SecurityCheckItem& r) {
    w.begin_object();
    w.field("id", r.id);
    w.field("title", r.title);
    w.field("description", r.description);
    w.field("status", r.status);
    w.field("recommendation", r.recommendation);
    w.field("remediation_command", r.remediation_command);
    w.end_object();
}

// The checks and listening_ports members are handed over whole. The score and the rating are
// independent members, so a new score does not alter the rating by itself.
void write_json(Writer& w, const SecurityAuditReport& r) {
    w.begin_object();
    w.field("score", r.score);
    w.field("rating", r.rating);
    w.field("checks", r.checks);
    w.field("listening_ports", r.listening_ports);
    w.field("failed_services", r.failed_services);
    w.field("firewall_active", r.firewall_active);
    w.field("firewall_rules_count", r.firewall_rules_count);
    w.field("recent_failed_attempts", r.recent_failed_attempts);
    w.field("timestamp", r.timestamp);
    w.end_object();
}

// Here the time key states its unit, milliseconds, unlike the plain timestamp of other records.
void write_json(Writer& w, const ConnectionProgressStep& r) {
    w.begin_object();
    w.field("step", r.step);
    w.field("status", r.status);
    w.field("message", r.message);
    w.field("timestamp_ms", r.timestamp_ms);
    w.end_object();
}

// Describes a key file by name, path, type, fingerprint and passphrase flag; the key's content is
// not among the fields written.
void write_json(Writer& w, const DiscoveredKey& r) {
    w.begin_object();
    w.field("filename", r.filename);
    w.field("path", r.path);
    w.field("key_type", r.key_type);
    w.field("fingerprint", r.fingerprint);
    w.field("has_passphrase", r.has_passphrase);
    w.end_object();
}

void write_json(Writer& w, const SshExecResult& r) {
    w.begin_object();
    // The keys differ from the member names here. stdout and stderr are macros in the C library,
    // so members with those bare names could clash with them; the keys are strings and are not
    // affected.
    w.field("stdout", r.stdout_text);
    w.field("stderr", r.stderr_text);
    w.field("exit_code", r.exit_code);
    w.field("cwd", r.cwd);
    w.end_object();
}

void write_json(Writer& w, const SshDiagnosticError& r) {
    w.begin_object();
    w.field("title", r.title);
    w.field("message", r.message);
    w.field("likely_causes", r.likely_causes);
    w.field("technical_details", r.technical_details);
    w.field("can_retry", r.can_retry);
    w.end_object();
}

// The outcome decides the shape: a plain "Trusted", or an object whose single key names the case
// and holds its details, as in {"NewHost":{"key_type":...,"fingerprint":...}}. A consumer must
// therefore test for a string before looking for a key.
void write_json(Writer& w, const HostKeyVerificationResult& r) {
    if (std::holds_alternative<HostKeyTrusted>(r)) {
        w.value("Trusted");
    } else if (auto* n = std::get_if<HostKeyNewHost>(&r)) {
        // Two objects are opened, the outer for the case name and the inner for the details, so
        // two end_object calls follow.
        w.begin_object();
        w.key("NewHost");
        w.begin_object();
        w.field("key_type", n->key_type);
        w.field("fingerprint", n->fingerprint);
        w.end_object();
        w.end_object();
    } else {
        // Taken for whatever is left. std::get throws if the variant holds something else, so a
        // further alternative needs a branch of its own above.
        const auto& m = std::get<HostKeyMismatch>(r);
        w.begin_object();
        w.key("Mismatch");
        w.begin_object();
        w.field("expected_fingerprint", m.expected_fingerprint);
        w.field("actual_fingerprint", m.actual_fingerprint);
        w.field("key_type", m.key_type);
        w.end_object();
        w.end_object();
    }
}

void write_json(Writer& w, const ConnectionTestResult& r) {
    w.begin_object();
    w.field("success", r.success);
    w.field("system_info", r.system_info);
    w.field("error", r.error);
    w.field("steps", r.steps);
    // Key and value are written separately, as the value may be a string, an object or null. Both
    // branches below write exactly one value, which keeps the object well formed.
    w.key("host_key_verification");
    // The optional is dereferenced only when set; otherwise a literal null keeps the key present.
    if (r.host_key_verification) write_json(w, *r.host_key_verification);
    else w.raw("null");
    w.end_object();
}

void write_json(Writer& w, const KnownHostEntry& r) {
    w.begin_object();
    w.field("host", r.host);
    w.field("port", r.port);
    w.field("key_type", r.key_type);
    w.field("fingerprint", r.fingerprint);
    w.field("first_seen", r.first_seen);
    w.field("last_seen", r.last_seen);
    w.end_object();
}

void write_json(Writer& w, const TerminalTabInfo& r) {
    w.begin_object();
    w.field("id", r.id);
    w.field("server_id", r.server_id);
    w.field("title", r.title);
    w.field("cols", r.cols);
    w.field("rows", r.rows);
    // Formatted to text before it reaches the Writer, whereas ServerConfig passes its created_at
    // on directly. The two may thus differ in form, and replacing this call could change what
    // readers of a tab receive.
    w.field("created_at", format_rfc3339_offset(r.created_at));
    w.end_object();
}

// tab_id ties the piece of output to its tab, matching the id of a TerminalTabInfo only if the
// sender sets it so.
void write_json(Writer& w, const TerminalOutputEvent& r) {
    w.begin_object();
    w.field("tab_id", r.tab_id);
    w.field("data", r.data);
    w.end_object();
}

// pattern and explanation are passed on whatever is_destructive says, so the flag is what to test,
// not their presence.
void write_json(Writer& w, const CommandSafetyCheck& r) {
    w.begin_object();
    w.field("is_destructive", r.is_destructive);
    w.field("pattern", r.pattern);
    w.field("explanation", r.explanation);
    w.end_object();
}

void write_json(Writer& w, const ServiceUnitItem& r) {
    w.begin_object();
    w.field("name", r.name);
    w.field("load", r.load);
    w.field("active", r.active);
    w.field("sub", r.sub);
    w.field("description", r.description);
    w.end_object();
}

void write_json(Writer& w, const FileEntryItem& r) {
    w.begin_object();
    w.field("name", r.name);
    w.field("path", r.path);
    w.field("is_dir", r.is_dir);
    w.field("size", r.size);
    w.field("permissions", r.permissions);
    w.field("owner", r.owner);
    w.field("modified", r.modified);
    w.end_object();
}

// Each section is handed over whole, so the layout of its entries is settled by the entry's own
// type and not here.
void write_json(Writer& w, const NetworkOverviewReport& r) {
    w.begin_object();
    w.field("interfaces", r.interfaces);
    w.field("routes", r.routes);
    w.field("listening_ports", r.listening_ports);
    w.field("established", r.established);
    w.field("firewall", r.firewall);
    w.end_object();
}

} // namespace kc
