// file_action
#include "kc/commands/file_actions.hpp"
#include "kc/commands/command_kit.hpp"

#include "kc/collector/text.hpp"

#include "kc/commands/file_actions_build.hpp"
#include "kc/commands/files_shell.hpp"
#include "kc/commands/server_frame.hpp"
#include "kc/ssh/executor.hpp"

namespace kc::commands {

namespace {

asio::awaitable<Outcome> file_action(Args a, Context ctx) {
    auto server = co_await find_server(ctx, a.text(0));
    if (!server) co_return fail(server.error());
    if (auto bad = nul_problem(a.text(2), "path")) co_return fail(*bad);
    if (auto& dest = a.optional_text(3); dest)
        if (auto bad = nul_problem(*dest, "destination")) co_return fail(*bad);
    // An unsupported action, or a rename, move or copy without a destination, gives an error here,
    // before any command is run on the server. Other actions except archive ignore a destination.
    auto command = file_action_command(a.text(1), a.text(2), a.optional_text(3));
    if (!command) co_return fail(command.error());
    auto r = co_await ssh::SshExecutor::exec_command(*server, std::move(*command), std::nullopt);
    if (!r) co_return fail(r.error());
    // The command ran but reported failure, unlike the error above, where there is no result at
    // all. Deleting a missing path, for example, exits with 1 and its "No such file or directory"
    // text ends up in this message.
    if (r->exit_code != 0) co_return fail("File operation failed: " + collector::strip_terminal_escapes(r->stderr_text));
    co_return ok(std::string("Operation completed successfully."));
}

} // namespace

void register_file_actions(bridge::CommandTable& t) {
    t.add({"file_action",
           {{"serverId", Kind::Text}, {"action", Kind::Text}, {"path", Kind::Text}, {"dest", Kind::OptionalText}},
           nullptr,
           file_action});
}

} // namespace kc::commands
