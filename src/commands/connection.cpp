/*
 * Turns the arguments of one command into an SSH connection test and returns the tester's result.
 * The handler fills a request, builds a set of callbacks and passes both to the tester, which
 * reaches name resolution, TCP, the known-hosts store, the secrets vault and the login probe
 * through those callbacks. The handler reads its arguments by position, so the parameter order in
 * the table entry and the indexes in the handler must change together.
 */
#include "kc/commands/connection.hpp"

#include "kc/hostkeys/known_hosts.hpp"
#include "kc/secrets/vault.hpp"
#include "kc/ssh/arguments.hpp"
#include "kc/ssh/connection_tester.hpp"
#include "kc/ssh/executor.hpp"

namespace kc::commands {

using namespace bridge;

namespace {

// The host key callback holds its own shared reference to the store, which therefore lives at
// least as long as that callback. A null store is accepted here.
ssh::ConnectionTesterDeps real_deps(std::shared_ptr<hostkeys::KnownHostsStore> known_hosts) {
    ssh::ConnectionTesterDeps d;
    d.resolve = [](const std::string& host, std::uint16_t port) -> std::expected<std::vector<boost::asio::ip::tcp::endpoint>, std::string> {
        // The resolver would read the name only up to a NUL: some other host.
        if (auto bad = ssh::nul_text_problem(host, "host name")) return std::unexpected(*bad);
        return ssh::system_resolve(host, port);
    };
    d.connect = ssh::tcp_connect;
    d.verify_host_key = [known_hosts](const std::string& host, std::uint16_t port, const std::string& type,
                                      const std::string& fp) -> std::expected<HostKeyVerificationResult, std::string> {
        // Without a store the check ends in an error, so an unopened store cannot pass for a
        // verified key.
        if (!known_hosts) return std::unexpected(std::string("The known-hosts store is not open"));
        return known_hosts->verify(host, port, type, fp);
    };
    d.get_secret = [](std::string_view ref) { return secrets::SecretsVault::get_secret(ref); };
    d.store_secret = [](std::string_view ref, const secrets::SecretString& v) {
        return secrets::SecretsVault::store_secret(ref, v);
    };
    d.delete_secret = [](std::string_view ref) { return secrets::SecretsVault::delete_secret(ref); };
    d.probe = [](const ServerConfig& s) { return ssh::SshExecutor::probe_login(s); };
    return d;
}

asio::awaitable<Outcome> test_ssh_connection(Args a, Context c) {
    ssh::ConnectionTestRequest req;
    req.host = a.text(0);
    req.port = a.u16(1);
    req.username = a.text(2);
    req.auth_type = a.auth_type(3);
    req.key_path = a.optional_text(4);
    if (auto& pw = a.optional_text(5)) req.password.emplace(*pw); // the copy in Args is wiped with Args
    req.server_id = a.optional_text(6);
    // Temporaries stay out of the co_await expression: g++ 12 may destroy them twice.
    std::shared_ptr<hostkeys::KnownHostsStore> known_hosts;
    // With no state the pointer stays null, and the error appears only if the tester asks for a
    // host key check.
    if (c.state) known_hosts = c.state->known_hosts;
    auto deps = real_deps(std::move(known_hosts));
    auto result = co_await ssh::SshConnectionTester::test_connection(std::move(req), std::move(deps), c.pool->blocking());
    // There is no fail() path here: whatever the tester returns goes out through ok().
    co_return ok(result);
}

} // namespace

void register_connection(CommandTable& table) {
    table.add({"test_ssh_connection",
               {{"host", Kind::Text},
                {"port", Kind::U16},
                {"username", Kind::Text},
                {"authType", Kind::AuthType},
                {"keyPath", Kind::OptionalText},
                {"password", Kind::OptionalText},
                {"serverId", Kind::OptionalText}},
               {},
               test_ssh_connection});
}

} // namespace kc::commands
