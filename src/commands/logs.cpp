/*
 * Fetches log text from a server and turns it into filtered entries. A unit name gets its own
 * journalctl command, while other sources go to LogsCollector for theirs; the result runs through
 * run_on_server and its output returns to LogsCollector for parsing.
 */
#include "kc/commands/logs.hpp"
#include "kc/commands/command_kit.hpp"

#include <fmt/format.h>

#include "kc/collector/logs_collector.hpp"
#include "kc/commands/server_frame.hpp"
#include "kc/ssh/executor.hpp"

namespace kc::commands {

// The name must be longer than its suffix: "a.service" passes, while ".service" alone is no unit
// and falls through to the collector's sources.
bool is_unit_name(std::string_view source) {
    for (std::string_view suffix : {".service", ".socket", ".timer", ".mount", ".target", ".path", ".scope"})
        if (source.size() > suffix.size() && source.ends_with(suffix)) return true;
    return false;
}

// The limit is clamped here, so a request for 9000 lines asks for 500. Errors from journalctl are
// discarded and never reach the parser.
std::string unit_journal_command_line(std::string_view unit, std::uint32_t limit) {
    return fmt::format("journalctl -u {} -n {} --no-pager 2>/dev/null", ssh::shell_quote(unit),
                       LogsCollector::clamp_limit(limit));
}

namespace {

asio::awaitable<Outcome> get_logs(Args a, Context c) {
    const std::string& source = a.text(1);
    // The source selects one of the fixed commands; only a unit name reaches the remote shell, as one quoted word.
    // Arguments are named locals: g++ 12 may destroy temporaries of a co_await expression twice.
    std::string command = is_unit_name(source) ? unit_journal_command_line(source, a.u32(2))
                                               : LogsCollector::command_for(source, a.u32(2));
    auto r = co_await run_on_server(c, a.text(0), std::move(command));
    if (!r) co_return bridge::fail(r.error());
    // Only dmesg has its exit status examined, and only when it printed nothing; output that did
    // arrive is still parsed.
    if (source == "dmesg" && r->exit_code == LogsCollector::kDmesgUnreadable && r->stdout_text.empty())
        co_return bridge::fail(LogsCollector::dmesg_unreadable_error(r->stderr_text));
    // The filters work on text already fetched, so a search in a unit's journal covers just the
    // newest lines within the limit.
    co_return bridge::ok(LogsCollector::parse_and_filter(source, r->stdout_text, a.optional_text(3), a.optional_text(4)));
}

} // namespace

void register_logs(bridge::CommandTable& table) {
    table.add({"get_log_sources", {},
               [](Args&, Context&) -> Outcome { return bridge::ok(LogsCollector::get_available_sources()); }, {}});
    table.add({"get_logs",
               {{"serverId", Kind::Text},
                {"source", Kind::Text},
                {"limit", Kind::U32},
                {"filterLevel", Kind::OptionalText},
                {"search", Kind::OptionalText}},
               {},
               get_logs});
}

} // namespace kc::commands
