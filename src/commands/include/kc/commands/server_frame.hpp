#pragma once
// The road of every command that acts on a saved server named by "serverId".
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string>
#include <string_view>

#include "kc/bridge/bridge.hpp"

namespace kc::commands {

// Reads the server list afresh and picks the first entry whose id equals `server_id` byte for byte:
// "Server not found" when there is none, or the store's error text.
boost::asio::awaitable<std::expected<ServerConfig, std::string>> find_server(const bridge::Context& ctx,
                                                                             std::string_view server_id);
// That server, then `command` run on it over the shared connection in the home folder: the executor's
// result, or the first error text.
boost::asio::awaitable<std::expected<SshExecResult, std::string>>
run_on_server(const bridge::Context& ctx, std::string_view server_id, std::string command);

} // namespace kc::commands
