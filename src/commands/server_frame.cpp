#include "kc/commands/server_frame.hpp"

#include "kc/ssh/arguments.hpp"
#include "kc/ssh/executor.hpp"
#include "kc/store/database.hpp"

namespace kc::commands {

boost::asio::awaitable<std::expected<ServerConfig, std::string>> find_server(const bridge::Context& ctx,
                                                                             std::string_view server_id) {
    // The caller keeps the text behind `server_id` alive until this returns.
    auto list = ctx.state->db->get_servers();
    if (!list) co_return std::unexpected(std::move(list.error()));
    for (auto& s : *list)
        if (s.id == server_id) {
            // An entry stored before NULs were refused would reach ssh cut short.
            if (auto bad = ssh::server_text_problem(s)) co_return std::unexpected(std::move(*bad));
            co_return std::move(s);
        }
    co_return std::unexpected(std::string("Server not found"));
}

boost::asio::awaitable<std::expected<SshExecResult, std::string>>
run_on_server(const bridge::Context& ctx, std::string_view server_id, std::string command) {
    auto server = co_await find_server(ctx, server_id);
    if (!server) co_return std::unexpected(std::move(server.error()));
    // Arguments are named locals: g++ 12 may destroy temporaries of a co_await expression twice.
    std::optional<std::string> cwd;
    co_return co_await ssh::SshExecutor::exec_command(*server, std::move(command), std::move(cwd));
}

} // namespace kc::commands
