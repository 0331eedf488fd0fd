// get_live_metrics, get_system_info, exec_ssh_command, reboot_server, stop_server.
#include "kc/commands/server.hpp"
#include "kc/commands/command_kit.hpp"

#include <fmt/format.h>

#include "kc/commands/server_frame.hpp"
#include "kc/ssh/executor.hpp"
#include "kc/store/database.hpp"

namespace kc::commands {

namespace {

using ssh::SshExecutor;

asio::awaitable<Outcome> get_system_info(Args a, Context ctx) {
    auto server = co_await find_server(ctx, a.text(0));
    if (!server) co_return fail(server.error());
    auto probe = co_await SshExecutor::probe_server(*server);
    if (!probe) co_return fail(probe.error());
    co_return ok(probe->first);
}

asio::awaitable<Outcome> get_live_metrics(Args a, Context ctx) {
    auto server = co_await find_server(ctx, a.text(0));
    if (!server) co_return fail(server.error());
    auto probe = co_await SshExecutor::probe_server(*server);
    if (!probe) co_return fail(probe.error());
    (void)ctx.state->db->record_metric(a.text(0), probe->second, "raw"); // a sample not kept is no failure
    co_return ok(probe->second);
}

asio::awaitable<Outcome> exec_ssh_command(Args a, Context ctx) {
    auto server = co_await find_server(ctx, a.text(0));
    if (!server) co_return fail(server.error());
    auto r = co_await SshExecutor::exec_command(*server, std::move(a.text(1)), std::move(a.optional_text(2)));
    if (!r) co_return fail(r.error());
    co_return ok(*r);
}

// Printed by the remote shell before the power command: proof that the connection and login succeeded.
constexpr std::string_view kSentToken = "___VL_SENT___";

// The confirmation stands once the command reached the server, whatever became of it there (the
// connection usually drops as the server goes down). Only a client that could not start, or a connection
// or login that failed before anything ran, is an error.
asio::awaitable<Outcome> power(Args a, Context ctx, std::string_view command, std::string_view answer) {
    auto server = co_await find_server(ctx, a.text(0));
    if (!server) co_return fail(server.error());
    auto r = co_await SshExecutor::exec_command(*server, fmt::format("echo {}\n{}", kSentToken, command),
                                                std::nullopt);
    if (!r) co_return fail(r.error());
    if (r->exit_code == 255 && r->stdout_text.find(kSentToken) == std::string::npos) {
        std::string text = r->stderr_text;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
        co_return fail(text.empty() ? std::string("SSH exited with status 255 before the command ran") : text);
    }
    co_return ok(fmt::format(fmt::runtime(answer), server->name));
}

asio::awaitable<Outcome> reboot_server(Args a, Context ctx) {
    return power(std::move(a), std::move(ctx), "sudo shutdown -r now || sudo reboot || reboot",
                 "Reboot command sent to {}. Server is restarting.");
}

asio::awaitable<Outcome> stop_server(Args a, Context ctx) {
    return power(std::move(a), std::move(ctx), "sudo shutdown -h now || sudo poweroff || poweroff",
                 "Shutdown signal sent to {}. Server is powering off.");
}

} // namespace

void register_server(bridge::CommandTable& t) {
    const std::vector<bridge::Param> by_id = {{"serverId", Kind::Text}};
    t.add({"get_live_metrics", by_id, {}, get_live_metrics});
    t.add({"get_system_info", by_id, {}, get_system_info});
    t.add({"exec_ssh_command",
           {{"serverId", Kind::Text}, {"command", Kind::Text}, {"cwd", Kind::OptionalText}},
           {},
           exec_ssh_command});
    t.add({"reboot_server", by_id, {}, reboot_server});
    t.add({"stop_server", by_id, {}, stop_server});
}

} // namespace kc::commands
