#include "kc/commands/server_frame.hpp"

#include "kc/ssh/arguments.hpp"
#include "kc/ssh/executor.hpp"
#include "kc/store/database.hpp"

namespace kc::commands {

boost::asio::awaitable<std::expected<ServerConfig, std::string>> find_server(const bridge::Context& ctx,
                                                                             std::string_view server_id) {
    // The caller keeps the text behind `server_id` alive until this returns.
    // One row, not the whole list: a sweep asks once per server.
    auto found = ctx.state->db->get_server(server_id);
    if (!found) co_return std::unexpected(std::move(found.error()));
    if (!*found) co_return std::unexpected(std::string("Server not found"));
    // An entry stored before NULs were refused would reach ssh cut short.
    if (auto bad = ssh::server_text_problem(**found)) co_return std::unexpected(std::move(*bad));
    co_return std::move(**found);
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
