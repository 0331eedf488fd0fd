// get_network_overview, run_network_diagnostic
#include "kc/commands/network.hpp"
#include "kc/commands/command_kit.hpp"

#include "kc/collector/network_sections.hpp"
#include "kc/commands/network_build.hpp"
#include "kc/commands/server_frame.hpp"
#include "kc/ssh/executor.hpp"

namespace kc::commands {

namespace {

// The exit status is not consulted: the script ends in an echo, and a tool that fails merely
// leaves its section short or empty.
asio::awaitable<Outcome> get_network_overview(Args a, Context ctx) {
    std::string command(network_overview_script());
    auto r = co_await run_on_server(ctx, a.text(0), std::move(command));
    if (!r) co_return fail(r.error());
    co_return ok(collector::parse_network_overview(r->stdout_text));
}

// Checks run in a fixed order: target, server, then tool. With an unknown server and an
// unsupported tool, the caller therefore hears about the server.
asio::awaitable<Outcome> run_network_diagnostic(Args a, Context ctx) {
    auto target = check_diagnostic_target(a.text(2)); // before the lookup: refused targets never reach a server
    if (!target) co_return fail(target.error());
    auto server = co_await find_server(ctx, a.text(0));
    if (!server) co_return fail(server.error());
    auto command = diagnostic_command(a.text(1), *target);
    if (!command) co_return fail("Unsupported diagnostic tool: " + a.text(1));
    // Runs on the entry already found; run_on_server would read the server list a second time.
    auto r = co_await ssh::SshExecutor::exec_command(*server, std::move(*command), std::nullopt);
    if (!r) co_return fail(r.error());
    // A failing tool still answers as a success: its command merges stderr into stdout, so the
    // user reads the tool's own message.
    co_return ok(r->stdout_text);
}

} // namespace

// Both handlers are coroutines, so the direct handler slot is null.
void register_network(bridge::CommandTable& t) {
    t.add({"get_network_overview", {{"serverId", Kind::Text}}, nullptr, get_network_overview});
    t.add({"run_network_diagnostic",
           {{"serverId", Kind::Text}, {"tool", Kind::Text}, {"target", Kind::Text}},
           nullptr,
           run_network_diagnostic});
}

} // namespace kc::commands
