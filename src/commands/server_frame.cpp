#include "kc/commands/server_frame.hpp"

#include "kc/ssh/arguments.hpp"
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

} // namespace kc::commands
