// get_live_metrics, get_system_info, exec_ssh_command, reboot_server, stop_server.
#include "kc/commands/server.hpp"
#include "kc/commands/command_kit.hpp"

#include <fmt/format.h>
#include "kc/runtime/random.hpp"

#include "kc/commands/files_build.hpp"
#include "kc/commands/files_shell.hpp"

#include "kc/collector/text.hpp"
#include "kc/commands/server_frame.hpp"
#include "kc/ssh/arguments.hpp"
#include "kc/ssh/executor.hpp"
#include "kc/ssh/remote_dir.hpp"
#include "kc/store/database.hpp"

namespace kc::commands {

namespace {

using ssh::SshExecutor;


std::string random_token() { return runtime::random_hex(8); }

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
    // The live figures are right whether or not the history keeps them: a sample not kept is said on the
    // console, and the history has a gap there.
    if (auto kept = ctx.state->db->record_metric(a.text(0), probe->second, "raw"); !kept)
        fmt::print(stderr, "kestrune-console: a metrics sample of server {:?} was not kept: {}\n", a.text(0),
                   kept.error());
    co_return ok(probe->second);
}

// A working directory that no longer exists must not turn into the home folder: a command typed for a
// removed folder (`rm -rf *`) would run there. A guard line changes into it once more from home and, when
// that fails, stops before the command with a random token on stderr that no command could print.
asio::awaitable<Outcome> exec_ssh_command(Args a, Context ctx) {
    auto server = co_await find_server(ctx, a.text(0));
    if (!server) co_return fail(server.error());
    std::string command = std::move(a.text(1));
    std::optional<std::string> cwd = std::move(a.optional_text(2));
    const std::string cwd_text = cwd.value_or("");
    std::string token;
    if (cwd && !ssh::is_home_dir(*cwd) && !ssh::nul_text_problem(*cwd, "") &&
        collector::trim_ascii(command) != "clear") {
        token = "___KC_NO_CWD_" + random_token() + "___";
        command = fmt::format("{} 2>/dev/null || {{ printf '%s\\n' '{}' >&2; exit 1; }}\n{}", ssh::cd_command(*cwd),
                              token, command);
    }
    auto r = co_await SshExecutor::exec_command(*server, std::move(command), std::move(cwd));
    if (!r) co_return fail(r.error());
    if (!token.empty() && r->stderr_text.find(token) != std::string::npos)
        co_return fail(fmt::format("The working directory {} does not exist on the server (or cannot be entered); "
                                   "the command was not run.",
                                   cwd_text));
    co_return ok(*r);
}

// The confirmation stands once the command reached the server and either went on (the connection usually
// drops as the server goes down) or succeeded. A client that could not start, a connection or login that
// failed before anything ran, or a command that ran to its end refused by the server (every attempt exited
// non-zero: no sudo, sudo wanting a password) is an error; the last one with the server's own words.
asio::awaitable<Outcome> power(Args a, Context ctx, std::string_view command, std::string_view answer) {
    auto server = co_await find_server(ctx, a.text(0));
    if (!server) co_return fail(server.error());
    std::string line(command);
    std::optional<std::string> cwd;
    auto r = co_await SshExecutor::exec_framed(*server, std::move(line), std::move(cwd));
    if (!r) co_return fail(r.error());
    if (r->finished && r->result.exit_code != 0) {
        std::string text(collector::trim(collector::strip_terminal_escapes(r->result.stderr_text)));
        if (text.empty()) text = collector::trim(collector::strip_terminal_escapes(r->result.stdout_text));
        if (text.empty()) text = fmt::format("The command exited with status {}", r->result.exit_code);
        co_return fail(std::move(text));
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
