#include "kc/ssh/connection_tester.hpp"

#include <libssh/libssh.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cmath>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "kc/collector/text.hpp"
#include "kc/protocol/utf8.hpp"
#include "kc/ssh/diagnostics.hpp"
#include "kc/ssh/key_manager.hpp"
#include "kc/ssh/safety_check.hpp"

namespace kc::ssh {

namespace {

using namespace boost::asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kTcpTimeoutSeconds = 8;
constexpr std::size_t kBannerBytes = 256;

// The step list of one test: each stage begins "in_progress" and ends by changing the last entry.
class Steps {
public:
    Steps() : start_(Clock::now()) {}
    void begin(const char* step, std::string message) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
        list_.push_back({step, "in_progress", std::move(message), static_cast<std::uint64_t>(ms)});
    }
    void succeed(std::string message) {
        list_.back().status = "success";
        list_.back().message = std::move(message);
    }
    // The verdict stays "Trusted" for the stages before the host-key check and is none for a key that was
    // never checked.
    // A failed stage no longer reads as running: "Connecting to TCP port 22..." becomes "... 22 failed".
    ConnectionTestResult fail(SshDiagnosticError error,
                              std::optional<HostKeyVerificationResult> verdict = HostKeyTrusted{}) {
        auto& last = list_.back();
        last.status = "failed";
        if (last.message.ends_with("...")) last.message.resize(last.message.size() - 3);
        last.message += " failed";
        return ConnectionTestResult{false, std::nullopt, std::move(error), std::move(list_), std::move(verdict)};
    }
    std::vector<ConnectionProgressStep> take() { return std::move(list_); }

private:
    Clock::time_point start_;
    std::vector<ConnectionProgressStep> list_;
};

// The kind of credentials a failed login offered, as the diagnosis names them.
const char* method_word(AuthType type) {
    switch (type) {
    case AuthType::Password: return "password";
    case AuthType::PrivateKey: return "publickey";
    case AuthType::Agent: return "agent";
    }
    return "login";
}

struct UniqueFd {
    int fd = -1;
    explicit UniqueFd(int f) : fd(f) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { if (fd >= 0) ::close(fd); }
};

asio::awaitable<boost::system::error_code> wait_readable(tcp::socket& socket) {
    boost::system::error_code ec;
    co_await socket.async_wait(tcp::socket::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
}

// Calls `fn`; none when it throws. `fn` travels inside the coroutine frame.
template <class Fn> auto call_in_frame(Fn fn) -> asio::awaitable<std::optional<decltype(fn())>> {
    std::optional<decltype(fn())> out;
    try {
        out.emplace(fn());
    } catch (...) {
    }
    co_return out;
}

// Runs `fn` on the pool for blocking work and awaits its value; none when it threw.
// (No try/catch around co_await in the callers: g++ 12 mishandles temporaries there.)
template <class Fn>
auto on_blocking(asio::thread_pool& pool, Fn fn) -> asio::awaitable<std::optional<decltype(fn())>> {
    co_return co_await asio::co_spawn(pool, call_in_frame(std::move(fn)), asio::use_awaitable);
}

using ProbeResult = std::expected<std::pair<SystemInfo, LiveMetrics>, std::string>;

// How far a failed probe got. ssh's own lines say whether the server accepted the credentials; without
// them (an ssh that logs otherwise) the executor's error text does: the server refused the credentials;
// the login held but the account's shell or a forced command ran instead of the script; the login held and
// the probe's output was cut short; or the connection failed some other way, credentials never judged.
enum class ProbeFailure { Rejected, RanNothing, AfterLogin, Other };

ProbeFailure probe_failure(std::string_view error) {
    if (error.starts_with("The server did not run the command")) return ProbeFailure::RanNothing;
    // The probe's own failures come only once its script ran, so after the login.
    if (error.starts_with("The system information") || error.starts_with("SSH probe failed with exit code"))
        return ProbeFailure::AfterLogin;
    for (std::string_view refusal : {"Permission denied", "Too many authentication failures", "Authentication failed"})
        if (error.find(refusal) != std::string_view::npos) return ProbeFailure::Rejected;
    return ProbeFailure::Other;
}

// A login the server accepted, then what stopped the probe: the failure of the last stage.
SshDiagnosticError after_login(const ConnectionTestRequest& req, const LoginTrace& login, std::string_view error,
                               std::string_view details) {
    if (login.password_expired) return diagnostics::password_expired(req.username, details);
    if (error.starts_with("The account's start-up files")) return diagnostics::startup_read_input(req.username, details);
    if (probe_failure(error) == ProbeFailure::RanNothing) return diagnostics::login_ran_nothing(req.username, details);
    return diagnostics::probe_failed(req.username, details);
}

// A login that did not happen: the failure of the credentials stage.
SshDiagnosticError no_login(const ConnectionTestRequest& req, const LoginTrace& login, ProbeFailure failure,
                            std::string_view details) {
    const bool key = req.auth_type == AuthType::PrivateKey && req.key_path;
    // ssh never offered the key: its file may be read by others.
    if (key && login.key_too_open) return diagnostics::key_file_too_open(req.username, expand_key_path(*req.key_path), details);
    // The server would take the key, but ssh could not sign with it: the private key is locked.
    if (key && login.key_accepted)
        return diagnostics::key_passphrase_needed(req.username, expand_key_path(*req.key_path), req.password.has_value(),
                                                  details);
    if (failure == ProbeFailure::Rejected) return diagnostics::auth_failed(req.username, method_word(req.auth_type), details);
    return diagnostics::login_incomplete(req.username, details);
}

asio::awaitable<ProbeAttempt> guarded_probe(const ConnectionTesterDeps& deps, ServerConfig server) {
    std::optional<asio::awaitable<ProbeAttempt>> started;
    try {
        started.emplace(deps.probe(server));
    } catch (const std::exception& e) {
        co_return ProbeAttempt{std::unexpected(std::string(e.what())), {}};
    }
    auto result = co_await std::move(*started);
    co_return result;
}

} // namespace

std::expected<std::vector<tcp::endpoint>, std::string> system_resolve(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
    if (rc != 0) return std::unexpected(std::string(rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc)));
    std::vector<tcp::endpoint> out;
    for (auto* a = res; a; a = a->ai_next) {
        if (a->ai_family == AF_INET || a->ai_family == AF_INET6) {
            tcp::endpoint ep;
            std::memcpy(ep.data(), a->ai_addr, a->ai_addrlen);
            ep.resize(a->ai_addrlen);
            out.push_back(ep);
        }
    }
    ::freeaddrinfo(res);
    return out;
}

asio::awaitable<boost::system::error_code> tcp_connect(tcp::socket& socket, const tcp::endpoint& to) {
    boost::system::error_code ec;
    co_await socket.async_connect(to, asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
}

std::expected<std::pair<std::string, std::string>, std::string> fetch_host_key(int fd, std::chrono::seconds timeout) {
    // libssh owns (and closes) its own copy of the descriptor; the test keeps the connection open.
    int own = ::dup(fd);
    if (own < 0) return std::unexpected(std::string(std::strerror(errno)));
    std::unique_ptr<ssh_session_struct, decltype(&ssh_free)> s(ssh_new(), ssh_free);
    if (!s) {
        ::close(own);
        return std::unexpected(std::string("Could not start an SSH session"));
    }
    bool process_config = false;
    long seconds = static_cast<long>(timeout.count());
    socket_t sock = own;
    // Nothing of the user's OpenSSH configuration or known-hosts files may steer what is negotiated.
    ssh_options_set(s.get(), SSH_OPTIONS_PROCESS_CONFIG, &process_config);
    ssh_options_set(s.get(), SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(s.get(), SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    ssh_options_set(s.get(), SSH_OPTIONS_TIMEOUT, &seconds);
    ssh_options_set(s.get(), SSH_OPTIONS_HOST, "localhost"); // only a label: the socket is already connected
    ssh_options_set(s.get(), SSH_OPTIONS_FD, &sock);
    if (ssh_connect(s.get()) != SSH_OK) return std::unexpected(std::string(ssh_get_error(s.get())));

    ssh_key raw = nullptr;
    if (ssh_get_server_publickey(s.get(), &raw) != SSH_OK || !raw)
        return std::unexpected(std::string(ssh_get_error(s.get())));
    std::unique_ptr<ssh_key_struct, decltype(&ssh_key_free)> key(raw, ssh_key_free);
    const char* type = ssh_key_type_to_char(ssh_key_type(key.get()));
    auto fingerprint = sha256_fingerprint(key.get());
    if (!type || !fingerprint) return std::unexpected(std::string("The server's host key could not be read"));
    return std::pair{std::string(type), std::move(*fingerprint)};
}

std::string expand_key_path(std::string_view path) {
    if (path.size() < 2 || path[0] != '~' || (path[1] != '/' && path[1] != '\\')) return std::string(path);
    auto home = utf8::env_text("USERPROFILE");
    if (!home) home = utf8::env_text("HOME");
    if (!home || home->empty()) return std::string(path);
    return *home + std::string(path.substr(1));
}

std::string system_summary(const SystemInfo& info) {
    double gb = std::round(static_cast<double>(info.ram_total_bytes) / 1073741824.0);
    if (gb < 1) gb = 1;
    return fmt::format("{} {} ({}) \xC2\xB7 {} cores \xC2\xB7 {} GiB RAM", info.os_name, info.os_version, info.arch,
                       info.cpu_cores, static_cast<std::uint64_t>(gb));
}

asio::awaitable<ConnectionTestResult> SshConnectionTester::test_connection(ConnectionTestRequest req,
                                                                           ConnectionTesterDeps deps,
                                                                           asio::thread_pool& blocking) {
    Steps steps;
    auto ex = co_await asio::this_coro::executor;
    const std::string& host = req.host;
    const std::uint16_t port = req.port;

    // 1. Name resolution, off the workers' loop.
    steps.begin("dns", fmt::format("Resolving hostname `{}`...", host));
    auto resolve_job = [&deps, host, port] { return deps.resolve(host, port); };
    const auto resolved = co_await on_blocking(blocking, resolve_job);
    if (resolved && !*resolved) co_return steps.fail(diagnostics::dns_failure(host, resolved->error()));
    if (!resolved || (*resolved)->empty()) co_return steps.fail(diagnostics::dns_failure(host, "No IP address returned"));
    const tcp::endpoint target = (*resolved)->front();
    steps.succeed(fmt::format("Resolved `{}` -> {}", host, target.address().to_string()));

    // 2. TCP connection to the first address only, bounded in time.
    steps.begin("tcp", fmt::format("Connecting to TCP port {}...", port));
    tcp::socket socket(ex);
    boost::system::error_code ec;
    socket.open(target.protocol(), ec);
    const auto connect_start = Clock::now();
    bool timed_out = false;
    if (!ec) {
        asio::steady_timer timer(ex, deps.tcp_timeout);
        auto r = co_await (deps.connect(socket, target) || timer.async_wait(asio::use_awaitable));
        if (r.index() == 0) ec = std::get<0>(r);
        else timed_out = true;
    }
    if (timed_out)
        co_return steps.fail(diagnostics::timeout(host, port, kTcpTimeoutSeconds, "TCP handshake timed out"));
    if (ec == boost::system::errc::connection_refused)
        co_return steps.fail(diagnostics::connection_refused(host, port, ec.message()));
    if (ec) co_return steps.fail(diagnostics::timeout(host, port, kTcpTimeoutSeconds, ec.message()));
    const auto connect_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - connect_start).count();
    steps.succeed(fmt::format("Connected to TCP port {} ({} ms)", port, connect_ms));

    // 3. One bounded read of the greeting, left on the socket (MSG_PEEK) for the key exchange that
    //    fetches the host key the server presents on this very connection.
    steps.begin("banner", "Reading SSH protocol banner and host key...");
    std::array<char, kBannerBytes> buf{};
    ssize_t got = -1;
    std::string read_problem;
    {
        asio::steady_timer timer(ex, deps.banner_timeout);
        // A readiness report can come before any byte does (the read then finds none): wait again.
        for (bool again = true; again;) {
            again = false;
            auto r = co_await (wait_readable(socket) || timer.async_wait(asio::use_awaitable));
            if (r.index() == 1) {
                read_problem = fmt::format("No SSH protocol banner within {} seconds",
                                           std::chrono::duration_cast<std::chrono::seconds>(deps.banner_timeout).count());
            } else if (auto wec = std::get<0>(r)) {
                read_problem = "Reading the SSH protocol banner failed: " + wec.message();
            } else {
                do got = ::recv(socket.native_handle(), buf.data(), buf.size(), MSG_PEEK | MSG_DONTWAIT);
                while (got < 0 && errno == EINTR);
                if (got == 0) read_problem = "The server closed the connection without an SSH protocol banner";
                else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) again = true;
                else if (got < 0) read_problem = std::string("Reading the SSH protocol banner failed: ") + std::strerror(errno);
            }
        }
    }
    // Without a greeting there is no host key to check: the stage cannot vouch for this server.
    if (got <= 0) co_return steps.fail(diagnostics::handshake_failed(host, port, read_problem), std::nullopt);
    const std::string banner(collector::trim(utf8::lossy(std::string_view(buf.data(), static_cast<std::size_t>(got)))));

    auto kill_fd = std::make_shared<UniqueFd>(::dup(socket.native_handle()));
    asio::steady_timer watchdog(ex, deps.key_exchange_timeout);
    // A key exchange that outlives its bound is cut off by shutting the connection down under it.
    watchdog.async_wait([kill_fd](const boost::system::error_code& e) {
        if (!e && kill_fd->fd >= 0) ::shutdown(kill_fd->fd, SHUT_RDWR);
    });
    const int fd = socket.native_handle();
    const auto kex_seconds = std::chrono::ceil<std::chrono::seconds>(deps.key_exchange_timeout);
    auto fetch_job = [fd, kex_seconds] { return fetch_host_key(fd, kex_seconds); };
    auto fetched = co_await on_blocking(blocking, fetch_job);
    watchdog.cancel();
    std::expected<std::pair<std::string, std::string>, std::string> presented =
        fetched ? std::move(*fetched) : std::unexpected(std::string("The key exchange did not finish"));
    if (!presented)
        co_return steps.fail(
            diagnostics::handshake_failed(host, port, "Could not obtain the server's host key: " + presented.error()),
            std::nullopt);
    const auto& [key_type, fingerprint] = *presented;

    std::expected<HostKeyVerificationResult, std::string> checked = std::unexpected(std::string());
    try {
        checked = deps.verify_host_key(host, port, key_type, fingerprint);
    } catch (const std::exception& e) {
        checked = std::unexpected(std::string(e.what()));
    }
    // An unanswered check leaves the key unchecked: never treat it as a new host.
    if (!checked) co_return steps.fail(diagnostics::host_key_check_failed(host, checked.error()), std::nullopt);
    HostKeyVerificationResult verdict = std::move(*checked);
    if (auto* m = std::get_if<HostKeyMismatch>(&verdict)) {
        auto d = diagnostics::host_key_mismatch(host, m->expected_fingerprint, m->actual_fingerprint);
        co_return steps.fail(std::move(d), std::move(verdict));
    }
    steps.succeed("SSH Protocol banner: " + banner);

    // 4. Credentials: a missing key file fails here; otherwise the stage stays open until the probe below has
    //    logged in, since only a login shows that the server accepts them.
    steps.begin("auth", fmt::format("Authenticating as `{}`...", req.username));
    if (req.auth_type == AuthType::PrivateKey && req.key_path) {
        const std::string expanded = expand_key_path(*req.key_path);
        struct stat st{};
        if (::stat(expanded.c_str(), &st) != 0)
            co_return steps.fail(
                diagnostics::auth_failed(req.username, "publickey",
                                         fmt::format("Private key file does not exist at `{}`", expanded)),
                std::move(verdict));
    }

    // 5. The system probe through `ssh`, which is also the login.
    const bool wizard = !req.server_id;
    const std::string id = req.server_id.value_or("temp-test");
    const std::string ref = "server_" + id + "_pwd";
    std::optional<secrets::SecretString> previous;
    // What the vault could not take is said in the answer, never dropped.
    std::string vault_failures;
    auto vault = [&](std::string_view what, const auto& write) {
        std::expected<void, std::string> done;
        try {
            done = write();
        } catch (const std::exception& e) {
            done = std::unexpected(std::string(e.what()));
        }
        if (!done) vault_failures += (vault_failures.empty() ? "" : " ") + std::string(what) + ": " + done.error();
    };
    if (req.password) {
        if (!wizard) previous = deps.get_secret(ref);
        // A password that the file cannot take is kept in this run's memory, so the test still goes on.
        vault(wizard ? "The password could not be written to the vault for the test" : "The new password could not be saved",
              [&] { return deps.store_secret(ref, secrets::SecretString(*req.password)); });
    } else if (wizard) {
        vault("An earlier test's password could not be removed from the vault",
              [&] { return deps.delete_secret(ref); });
    }
    ServerConfig server;
    server.id = id;
    server.name = host;
    server.host = host;
    server.port = port;
    server.username = req.username;
    server.auth_type = req.auth_type;
    server.key_path = req.key_path;
    server.created_at = Instant::now();

    ProbeAttempt attempt = co_await guarded_probe(deps, std::move(server));
    ProbeResult& probed = attempt.result;
    // ssh's own word that the server accepted the credentials outranks what the error text suggests.
    const std::optional<ProbeFailure> failure =
        probed ? std::nullopt
               : std::optional(attempt.login.authenticated ? ProbeFailure::AfterLogin : probe_failure(probed.error()));
    const bool logged_in = !failure || *failure == ProbeFailure::RanNothing || *failure == ProbeFailure::AfterLogin;
    if (wizard && req.password)
        vault("The password used for the test could not be removed from the vault",
              [&] { return deps.delete_secret(ref); });
    // A password that did not log in must not replace the one the server has saved.
    if (!wizard && req.password && !logged_in) {
        if (previous)
            vault("The saved password could not be put back, so the vault holds the refused one",
                  [&] { return deps.store_secret(ref, *previous); });
        else
            vault("The refused password could not be removed from the vault", [&] { return deps.delete_secret(ref); });
    }
    std::string details = probed ? std::string() : "SSH execution failed: " + probed.error();
    if (!vault_failures.empty()) details += (details.empty() ? "" : " ") + vault_failures;
    if (logged_in && !vault_failures.empty())
        co_return steps.fail(SshDiagnosticError{"Vault Not Written",
                                                fmt::format("Logged in as `{}`, but the vault file could not be "
                                                            "written.",
                                                            req.username),
                                                {"The disk holding ~/.velmora is full or read-only",
                                                 "The vault's lock file (vault.dat.lock) cannot be opened"},
                                                details, true},
                             std::move(verdict));
    if (!logged_in) co_return steps.fail(no_login(req, attempt.login, *failure, details), std::move(verdict));
    steps.succeed(fmt::format("Credentials accepted for `{}`", req.username));
    steps.begin("system_info", "Detecting operating system & system specs...");
    if (failure) co_return steps.fail(after_login(req, attempt.login, probed.error(), details), std::move(verdict));
    steps.succeed(system_summary(probed->first));
    co_return ConnectionTestResult{true, std::move(probed->first), std::nullopt, steps.take(), std::move(verdict)};
}

} // namespace kc::ssh
