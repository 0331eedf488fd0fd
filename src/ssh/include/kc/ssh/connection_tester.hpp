#pragma once
// The staged connection test: name resolution, TCP connection, greeting and host-key check, a local
// credentials check and the system probe through `ssh`.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kc/protocol/records.hpp"
#include "kc/secrets/secret_string.hpp"
#include "kc/ssh/login_trace.hpp"

namespace kc::ssh {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct ConnectionTestRequest {
    std::string host;
    std::uint16_t port = 22;
    std::string username;
    AuthType auth_type = AuthType::Password;
    std::optional<std::string> key_path;
    std::optional<secrets::SecretString> password;
    std::optional<std::string> server_id;
};

// What the test reaches outside itself. Tests replace resolution and connection so that "does not
// resolve" and "timed out" need no traffic beyond loopback.
struct ConnectionTesterDeps {
    // Blocking; called on the pool for blocking work. Addresses in the resolver's order, or its error text.
    std::function<std::expected<std::vector<tcp::endpoint>, std::string>(const std::string& host, std::uint16_t port)>
        resolve;
    // Opens `socket` to the address; the tester bounds it in time and cancels it when the bound passes.
    std::function<asio::awaitable<boost::system::error_code>(tcp::socket& socket, const tcp::endpoint& to)> connect;
    std::function<std::expected<HostKeyVerificationResult, std::string>(const std::string& host, std::uint16_t port,
                                                                         const std::string& key_type,
                                                                         const std::string& fingerprint)>
        verify_host_key;
    std::function<std::optional<secrets::SecretString>(std::string_view ref)> get_secret;
    // The vault's store and delete: an error text when the vault file could not be written.
    std::function<std::expected<void, std::string>(std::string_view ref, const secrets::SecretString& value)>
        store_secret;
    std::function<std::expected<void, std::string>(std::string_view ref)> delete_secret;
    // The probe that is also the login, with what ssh said of the login.
    std::function<asio::awaitable<ProbeAttempt>(const ServerConfig&)> probe;
    std::chrono::milliseconds tcp_timeout{8000};
    std::chrono::milliseconds banner_timeout{5000};
    std::chrono::milliseconds key_exchange_timeout{5000};
};

class SshConnectionTester {
public:
    // Never fails: every failure is a failed stage of the result. `blocking` runs name resolution and
    // the key exchange that fetches the host key.
    static asio::awaitable<ConnectionTestResult> test_connection(ConnectionTestRequest request,
                                                                 ConnectionTesterDeps deps,
                                                                 asio::thread_pool& blocking);
};

// The operating system's resolver (getaddrinfo), for ConnectionTesterDeps::resolve.
std::expected<std::vector<tcp::endpoint>, std::string> system_resolve(const std::string& host, std::uint16_t port);
// A plain TCP connect, for ConnectionTesterDeps::connect.
asio::awaitable<boost::system::error_code> tcp_connect(tcp::socket& socket, const tcp::endpoint& to);

// The host key that the SSH server on the connected socket presents: its algorithm name and its
// "SHA256:" fingerprint. Blocking; the greeting must still be unread on the socket.
std::expected<std::pair<std::string, std::string>, std::string> fetch_host_key(int fd, std::chrono::seconds timeout);

// "~/x" with USERPROFILE (else HOME) in place of the tilde, as the `ssh` key-file option expands it.
std::string expand_key_path(std::string_view path);

// The success text of the last stage: "{os} {version} ({arch}) · {cores} cores · {GiB} GiB RAM".
std::string system_summary(const SystemInfo& info);

} // namespace kc::ssh
