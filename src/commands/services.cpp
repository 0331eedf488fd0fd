/*
 * Lists the systemd services of a server and runs single actions on them, both through
 * run_on_server. Each handler first turns a transport error into a failed outcome, then judges the
 * exit status, and only then answers with a result. manage_service must check the action before it
 * builds the command line, because the builder inserts the action unquoted.
 */
#include "kc/commands/services.hpp"
#include "kc/commands/command_kit.hpp"

#include "kc/collector/text.hpp"

#include <fmt/format.h>

#include "kc/collector/services_collector.hpp"
#include "kc/commands/server_frame.hpp"
#include "kc/ssh/executor.hpp"

namespace kc::commands {

namespace {

asio::awaitable<Outcome> get_services(Args a, Context c) {
    // Arguments are named locals: g++ 12 may destroy temporaries of a co_await expression twice.
    std::string command = kListUnitsCommand;
    auto r = co_await run_on_server(c, a.text(0), std::move(command));
    if (!r) co_return bridge::fail(r.error());
    // A non-zero exit that still printed something is parsed as a listing; it fails only when
    // stdout is blank as well.
    if (r->exit_code != 0 && collector::trim(r->stdout_text).empty()) {
        std::string why(collector::trim(collector::strip_terminal_escapes(r->stderr_text)));
        if (why.empty()) why = fmt::format("systemctl exited with status {}", r->exit_code);
        co_return bridge::fail("Failed to list services: " + why);
    }
    co_return bridge::ok(ServicesCollector::parse_list_units(r->stdout_text));
}

asio::awaitable<Outcome> manage_service(Args a, Context c) {
    // These references stay good across the co_await, because `a` is a by-value parameter kept in
    // the coroutine frame.
    const std::string& name = a.text(1);
    const std::string& action = a.text(2);
    if (!is_service_action(action)) co_return bridge::fail(fmt::format("Invalid service action: {}", action));
    std::string command = service_command_line(action, name);
    auto r = co_await run_on_server(c, a.text(0), std::move(command));
    if (!r) co_return bridge::fail(r.error());
    if (r->exit_code != 0) co_return bridge::fail(fmt::format("Service action failed: {}", collector::strip_terminal_escapes(r->stderr_text)));
    co_return bridge::ok(fmt::format("Service {} action '{}' executed successfully.", name, action));
}

} // namespace

bool is_service_action(std::string_view action) {
    for (std::string_view allowed : {"start", "stop", "restart", "reload", "enable", "disable", "status"})
        if (action == allowed) return true;
    return false;
}

// The name is quoted as one shell word and follows `--`, so a name beginning with a dash is not
// read as an option. The second systemctl runs whenever the sudo half exits non-zero, whatever the
// reason.
std::string service_command_line(std::string_view action, std::string_view service_name) {
    const std::string word = ssh::shell_quote(service_name);
    return fmt::format("sudo systemctl {} -- {} || systemctl {} -- {}", action, word, action, word);
}

void register_services(bridge::CommandTable& table) {
    table.add({"get_services", {{"serverId", Kind::Text}}, {}, get_services});
    table.add({"manage_service",
               {{"serverId", Kind::Text}, {"serviceName", Kind::Text}, {"action", Kind::Text}},
               {},
               manage_service});
}

} // namespace kc::commands
