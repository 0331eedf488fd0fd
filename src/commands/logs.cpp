#include "kc/commands/logs.hpp"
#include "kc/commands/command_kit.hpp"

#include "kc/collector/logs_collector.hpp"
#include "kc/commands/server_frame.hpp"
#include "kc/ssh/executor.hpp"

namespace kc::commands {

namespace {

asio::awaitable<Outcome> get_logs(Args a, Context c) {
    auto server = co_await find_server(c, a.text(0));
    if (!server) co_return bridge::fail(server.error());
    const std::string& source = a.text(1);
    // The source only selects one of the fixed commands; its text never reaches the remote shell.
    // Arguments are named locals: g++ 12 may destroy temporaries of a co_await expression twice.
    std::string command = LogsCollector::command_for(source, a.u32(2));
    std::optional<std::string> cwd;
    auto r = co_await ssh::SshExecutor::exec_command(*server, std::move(command), std::move(cwd));
    if (!r) co_return bridge::fail(r.error());
    if (source == "dmesg" && r->exit_code == LogsCollector::kDmesgUnreadable && r->stdout_text.empty())
        co_return bridge::fail(LogsCollector::dmesg_unreadable_error(r->stderr_text));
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
