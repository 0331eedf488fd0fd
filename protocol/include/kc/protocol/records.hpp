/*
 * Describes the data of the command interface as plain aggregates without methods, and declares
 * the write_json overloads that turn them into JSON. json::Writer::value finds such an overload by
 * argument-dependent lookup, so a record inside another record, a vector or an optional goes
 * through the same call, starting from to_json. Plain numbers and flags have defaults, usually
 * zero or false, so a field nobody filled looks like a measured zero. Where absence has to be told
 * apart, the field is an optional, which Writer writes as null when empty.
 */
#pragma once
// The plain records that cross the command interface, with their JSON writers.
// Field order is declaration order and is the order of the JSON keys.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kc/protocol/json_writer.hpp"
#include "kc/protocol/time.hpp"

namespace kc {

// PrivateKey comes first and is also the default in ServerConfig. A new enumerator concerns both
// directions of the text form: to_text here and the reader read::auth_type.
enum class AuthType { PrivateKey, Password, Agent };
const char* to_text(AuthType a);

// Holds how to reach a server but no password or passphrase: key_path is only a path. Nothing in
// the type ties key_path to auth_type, so code that uses the path has to look at both.
struct ServerConfig {
    std::string id;
    std::string name;
    std::string host;
    std::uint16_t port = 22;
    std::string username;
    AuthType auth_type = AuthType::PrivateKey;
    std::optional<std::string> key_path;
    std::optional<std::string> group_name;
    std::optional<std::string> color_tag;
    bool pinned = false;
    std::optional<std::string> os_type;
    // Left unset, this is the zero Instant and is written as 1970-01-01T00:00:00Z, whereas an
    // unset last_accessed_at is null.
    Instant created_at;
    std::optional<Instant> last_accessed_at;
};

struct SystemInfo {
    std::string hostname;
    std::string os_name;
    std::string os_version;
    std::string kernel;
    std::string arch;
    std::uint64_t uptime_seconds = 0;
    std::string cpu_model;
    std::uint32_t cpu_cores = 0;
    std::uint64_t ram_total_bytes = 0;
    std::uint64_t disk_total_bytes = 0;
    // Used plus available can be less than total because of the reserved blocks: with 100 GiB in
    // total, 40 used and 5 reserved, 55 are available, not 60.
    std::uint64_t disk_used_bytes = 0;
    // What df calls available: the root file system's free space that an ordinary user may fill (reserved
    // blocks excluded); none when df gave none.
    std::optional<std::uint64_t> disk_available_bytes;
    std::string primary_ip;
};

// One sample. Many neighbouring fields share a type, so filling it by position would let two of
// them change places without a compile error; assign by name. The percentages are stored beside
// the byte counts and nothing here keeps the two in step.
struct LiveMetrics {
    Instant timestamp;
    float cpu_percent = 0;
    std::uint64_t ram_used_bytes = 0;
    std::uint64_t ram_total_bytes = 0;
    float ram_percent = 0;
    std::uint64_t swap_used_bytes = 0;
    std::uint64_t swap_total_bytes = 0;
    std::uint64_t disk_used_bytes = 0;
    std::uint64_t disk_total_bytes = 0;
    // As in SystemInfo; also none in samples read back from the history, which does not keep it.
    std::optional<std::uint64_t> disk_available_bytes;
    float disk_percent = 0;
    std::uint64_t net_rx_bytes_per_sec = 0;
    std::uint64_t net_tx_bytes_per_sec = 0;
    float load_avg_1m = 0;
    float load_avg_5m = 0;
    float load_avg_15m = 0;
    std::uint32_t process_count = 0;
};

struct ProcessItem {
    std::uint32_t pid = 0;
    std::uint32_t ppid = 0;
    std::string user;
    float cpu_percent = 0;
    float mem_percent = 0;
    std::uint64_t mem_rss_bytes = 0;
    std::string state;
    // Text, not an Instant, so Writer escapes it as it stands and no date rules apply.
    std::string started;
    std::string command;
};

struct LogItem {
    std::string id;
    Instant timestamp;
    std::string level;
    std::string unit;
    std::string message;
    std::string source;
};

struct AccessRecord {
    std::string id;
    Instant timestamp;
    std::string kind;
    std::string user;
    std::string ip;
    std::string method;
    bool success = false;
    // None means no duration is known, which differs from a session of 0 seconds.
    std::optional<std::uint64_t> duration_seconds;
};

struct ListeningPort {
    std::string protocol;
    std::uint16_t port = 0;
    std::string address;
    // The name and the pid are separate optionals, so either can be present without the other.
    std::optional<std::string> process_name;
    std::optional<std::uint32_t> pid;
    bool is_public = false;
};

struct SecurityCheckItem {
    std::string id;
    std::string title;
    std::string description;
    std::string status;
    std::optional<std::string> recommendation;
    std::optional<std::string> remediation_command;
};

struct SecurityAuditReport {
    std::uint32_t score = 0;
    std::string rating;
    // An empty list is written as [], not null, so a reader can loop over it without a check.
    std::vector<SecurityCheckItem> checks;
    std::vector<ListeningPort> listening_ports;
    std::vector<std::string> failed_services;
    bool firewall_active = false;
    std::uint32_t firewall_rules_count = 0;
    std::uint32_t recent_failed_attempts = 0;
    Instant timestamp;
};

struct ConnectionProgressStep {
    std::string step;
    std::string status;
    std::string message;
    // A bare number of milliseconds, so it comes out as a JSON number and not as the RFC 3339
    // string an Instant gives.
    std::uint64_t timestamp_ms = 0;
};

struct DiscoveredKey {
    std::string filename;
    std::string path;
    std::string key_type;
    std::string fingerprint;
    bool has_passphrase = false;
};

// Records of the application library.

struct SshExecResult {
    // The member can't be called stdout or stderr: the C library headers may define both as
    // macros, which would rewrite the declaration.
    std::string stdout_text; // JSON key "stdout"
    std::string stderr_text; // JSON key "stderr"
    std::int32_t exit_code = 0;
    std::string cwd;
};

struct SshDiagnosticError {
    std::string title;
    std::string message;
    std::vector<std::string> likely_causes;
    std::string technical_details;
    bool can_retry = false;
};

// As the first alternative of HostKeyVerificationResult this is what a default-constructed result
// holds. Reordering the variant would change that default, and code that has not checked a key
// must set the result itself.
struct HostKeyTrusted {};
struct HostKeyNewHost {
    std::string key_type;
    std::string fingerprint;
};
// The fields stand in another order than in HostKeyNewHost, where key_type comes first, so
// positional initialisers can't be copied from one to the other.
struct HostKeyMismatch {
    std::string expected_fingerprint;
    std::string actual_fingerprint;
    std::string key_type;
};
using HostKeyVerificationResult = std::variant<HostKeyTrusted, HostKeyNewHost, HostKeyMismatch>;

// A fresh record has success false yet already carries a Trusted host key, so a test that reaches
// the host-key stage has to clear or replace that member. success, system_info and error are
// independent; whoever fills the record keeps them consistent.
struct ConnectionTestResult {
    bool success = false;
    std::optional<SystemInfo> system_info;
    std::optional<SshDiagnosticError> error;
    std::vector<ConnectionProgressStep> steps;
    // "Trusted" when the test ended before the host-key check; none (null) when it reached that stage but
    // no key was checked (no greeting, no key obtained, or the store could not answer).
    std::optional<HostKeyVerificationResult> host_key_verification = HostKeyTrusted{};
};

struct KnownHostEntry {
    std::string host;
    std::uint16_t port = 0;
    std::string key_type;
    std::string fingerprint;
    std::string first_seen; // stored text, passed on unchanged
    std::string last_seen;
};

struct TerminalTabInfo {
    std::string id;
    std::string server_id;
    std::string title;
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    // Writer::value(Instant) ends the text in "Z", so this field can't go through it and needs the
    // format_rfc3339_offset form, such as 2024-05-01T10:20:30+00:00.
    Instant created_at; // written with "+00:00"
};

struct TerminalOutputEvent {
    std::string tab_id;
    std::string data;
};

struct CommandSafetyCheck {
    bool is_destructive = false;
    std::optional<std::string> pattern;
    std::optional<std::string> explanation;
};

struct ServiceUnitItem {
    std::string name;
    std::string load;
    std::string active;
    std::string sub;
    std::string description;
};

struct FileEntryItem {
    std::string name;
    std::string path;
    bool is_dir = false;
    std::uint64_t size = 0;
    std::string permissions;
    std::string owner;
    // Passed on as text; it is not parsed into an Instant, so it can't be compared as a time.
    std::string modified;
};

// Each member is a block of text. listening_ports is a string here, unlike the list of
// ListeningPort records in SecurityAuditReport.
struct NetworkOverviewReport {
    std::string interfaces;
    std::string routes;
    std::string listening_ports;
    std::string established;
    std::string firewall;
};

using json::Writer;
// A scoped enum has no implicit conversion to a number, so Writer::value(AuthType) can't fall into
// the integer overloads and lands here.
void write_json(Writer& w, AuthType v);
void write_json(Writer& w, const ServerConfig& r);
void write_json(Writer& w, const SystemInfo& r);
void write_json(Writer& w, const LiveMetrics& r);
void write_json(Writer& w, const ProcessItem& r);
void write_json(Writer& w, const LogItem& r);
void write_json(Writer& w, const AccessRecord& r);
void write_json(Writer& w, const ListeningPort& r);
void write_json(Writer& w, const SecurityCheckItem& r);
void write_json(Writer& w, const SecurityAuditReport& r);
void write_json(Writer& w, const ConnectionProgressStep& r);
void write_json(Writer& w, const DiscoveredKey& r);
void write_json(Writer& w, const SshExecResult& r);
void write_json(Writer& w, const SshDiagnosticError& r);
// The type is a std::variant, yet lookup still finds this overload, because the namespaces of a
// template's type arguments are searched too and the alternatives live in kc.
void write_json(Writer& w, const HostKeyVerificationResult& r);
void write_json(Writer& w, const ConnectionTestResult& r);
void write_json(Writer& w, const KnownHostEntry& r);
void write_json(Writer& w, const TerminalTabInfo& r);
void write_json(Writer& w, const TerminalOutputEvent& r);
void write_json(Writer& w, const CommandSafetyCheck& r);
void write_json(Writer& w, const ServiceUnitItem& r);
void write_json(Writer& w, const FileEntryItem& r);
void write_json(Writer& w, const NetworkOverviewReport& r);

} // namespace kc
