#include "kc/commands/processes.hpp"
#include "kc/commands/command_kit.hpp"

#include "kc/collector/text.hpp"

#include <fmt/format.h>

#include "kc/collector/process_collector.hpp"
#include "kc/commands/server_frame.hpp"
#include "kc/ssh/executor.hpp"

namespace kc::commands {

std::optional<std::string> kill_guard(std::uint32_t pid, bool force) {
    if (pid <= 2 && !force)
        return fmt::format("Safety Guard: Refusing to kill PID {} (system init/kernel) without override.", pid);
    // 0 would signal the remote shell's own group; above pid_max, procps `kill` wraps the number to a
    // negative one and signals a whole group, or every process for 2^32-1.
    if (pid == 0 || pid > kMaxPid)
        return fmt::format("Invalid process ID {}: a process ID lies between 1 and {}.", pid, kMaxPid);
    return std::nullopt;
}

std::string kill_command_line(std::uint32_t pid, std::int32_t signal) {
    return fmt::format("kill -{} {} || sudo kill -{} {}", signal, pid, signal, pid);
}

namespace {

asio::awaitable<Outcome> get_processes(Args a, Context c) {
    // Arguments are named locals: g++ 12 may destroy temporaries of a co_await expression twice.
    std::string command = kPsCommand;
    auto r = co_await run_on_server(c, a.text(0), std::move(command));
    if (!r) co_return bridge::fail(r.error());
    auto items = ProcessCollector::parse_ps_output(r->stdout_text);
    // A listing that failed (no ps on the server) is an error with its reason, never "nothing runs".
    if (items.empty() && r->exit_code != 0) {
        std::string why(collector::trim(collector::strip_terminal_escapes(r->stderr_text)));
        if (why.empty()) why = fmt::format("ps printed no process (exit status {})", r->exit_code);
        co_return bridge::fail("Failed to list processes: " + why);
    }
    co_return bridge::ok(std::move(items));
}

asio::awaitable<Outcome> kill_process(Args a, Context c) {
    const std::uint32_t pid = a.u32(1);
    const std::int32_t signal = a.i32(2);
    if (auto refused = kill_guard(pid, a.boolean(3))) co_return bridge::fail(std::move(*refused));
    std::string command = kill_command_line(pid, signal);
    auto r = co_await run_on_server(c, a.text(0), std::move(command));
    if (!r) co_return bridge::fail(r.error());
    if (r->exit_code != 0) co_return bridge::fail(fmt::format("Failed to kill process {}: {}", pid, collector::strip_terminal_escapes(r->stderr_text)));
    co_return bridge::ok(fmt::format("Process {} signal {} sent successfully.", pid, signal));
}

} // namespace

void register_processes(bridge::CommandTable& table) {
    table.add({"get_processes", {{"serverId", Kind::Text}}, {}, get_processes});
    table.add({"kill_process",
               {{"serverId", Kind::Text}, {"pid", Kind::U32}, {"signal", Kind::I32}, {"force", Kind::Bool}},
               {},
               kill_process});
}

} // namespace kc::commands
