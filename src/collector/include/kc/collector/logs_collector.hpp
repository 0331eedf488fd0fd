#pragma once
// Log sources, the remote commands that read them, and the parsers and filters of what they print.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kc/protocol/records.hpp"

namespace kc {

struct LogsCollector {
    using Clock = std::function<Instant()>;

    // "journald", "auth.log", "syslog", "nginx_access", "nginx_error", "dmesg".
    static std::vector<std::string> get_available_sources();

    // The limit held to 10..500.
    static std::uint32_t clamp_limit(std::uint32_t limit);

    // The remote command for a source (byte-exact names; any other text reads the general journal tail).
    static std::string command_for(std::string_view source, std::uint32_t limit);
    // The status of the kernel-log command when no form of dmesg could read the log.
    static constexpr int kDmesgUnreadable = 3;
    // The error for that case, from what dmesg said: restricted (the server lets only root read it) or not.
    static std::string dmesg_unreadable_error(std::string_view stderr_text);

    // One journal entry per line as JSON. Lines that are not JSON are skipped; a time that cannot be read
    // is the current time, read afresh for that entry.
    static std::vector<LogItem> parse_journalctl_json(std::string_view output);
    static std::vector<LogItem> parse_journalctl_json(std::string_view output, const Clock& now);

    // Any other output: one record per non-blank line, all stamped `now`; ids count every line.
    static std::vector<LogItem> parse_plain_lines(std::string_view output, std::string_view source, Instant now);

    // What `get_logs` does with the command's output: choose the parser, then filter by level and search.
    static std::vector<LogItem> parse_and_filter(std::string_view source, std::string_view output,
                                                 const std::optional<std::string>& filter_level,
                                                 const std::optional<std::string>& search);

    // The filters, in the order they apply. `match_unit` adds the unit to the search (journal records).
    static void filter_level(std::vector<LogItem>& items, const std::optional<std::string>& level);
    static void filter_search(std::vector<LogItem>& items, const std::optional<std::string>& search, bool match_unit);

    // Full Unicode lower-case mapping of UTF-8 text (ill-formed bytes pass through unchanged).
    static std::string to_lower(std::string_view text);
};

} // namespace kc
