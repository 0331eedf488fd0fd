// The staged connection test against a real sshd on loopback and small loopback listeners; resolution and
// connection seams stand in for "does not resolve" and "timed out", so nothing leaves the machine.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "kc/runtime/pool.hpp"
#include "kc/ssh/connection_tester.hpp"
#include "kc/ssh/diagnostics.hpp"
#include "run_process.hpp"

using namespace kc;
using namespace std::chrono_literals;
using kc::test::run_shell;
using kc::test::shell_quote;
namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

// Binds to port 0 so that the kernel chooses, reads the number back and closes the socket without
// ever listening. Connecting to the returned port is then refused, unless another process takes it
// in the meantime.
std::uint16_t free_port() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

// The test sshd that scripts/run-tests starts (KC_TEST_SSH_*); only its greeting and key exchange are used here.
class Sshd {
public:
    // Both variables must be set. With either one missing the port stays 0, `running()` is false
    // and the test using it is skipped.
    Sshd() {
        const char* p = std::getenv("KC_TEST_SSH_PORT");
        const char* fp = std::getenv("KC_TEST_SSH_HOSTKEY_FP");
        if (p && fp) {
            port_ = static_cast<std::uint16_t>(std::stoi(p));
            fingerprint_ = fp;
        }
    }
    bool running() const { return port_ != 0; }
    std::uint16_t port() const { return port_; }
    const std::string& fingerprint() const { return fingerprint_; }

private:
    std::uint16_t port_ = 0;
    std::string fingerprint_;
};

// This is a macro because GTEST_SKIP returns from the function it stands in; inside a helper
// function it would leave only the helper and the test would go on.
#define NEED_SSHD(s) \
    if (!(s).running()) GTEST_SKIP() << "the test sshd is not running (scripts/run-tests starts it)"

// A loopback listener that greets each connection with `greeting` (none: stays silent), and closes at
// once when `close_at_once`.
class Listener {
public:
    // The socket is already listening when the constructor returns, so a test can connect at once
    // without waiting for the thread. The thread accepts one connection and then ends.
    Listener(std::string greeting, bool close_at_once = false) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::listen(fd_, 4);
        // `greeting` and `close_at_once` are captured by copy, because the thread outlives the
        // constructor's arguments.
        thread_ = std::thread([this, greeting, close_at_once] {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            // The negation before the cast counts as a use of the result; some compilers warn
            // about an ignored `write` even when it is cast to void.
            if (!greeting.empty()) (void)!::write(c, greeting.data(), greeting.size());
            if (!close_at_once) {
                char buf[512];
                while (::read(c, buf, sizeof buf) > 0) {} // until the tester closes
            }
            ::close(c);
        });
    }
    // Shutting the socket down wakes a thread still blocked in `accept`, as happens when no client
    // ever came. The join has to come last and cannot be dropped, since destroying a joinable
    // std::thread ends the program. A thread still reading from a client ends when that client
    // closes.
    ~Listener() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// Everything but the memory size is fixed, so the summary texts expected below differ only in
// their GiB figure.
SystemInfo sample_info(std::uint64_t ram) {
    SystemInfo s;
    s.os_name = "Debian GNU/Linux";
    s.os_version = "12";
    s.arch = "x86_64";
    s.cpu_cores = 8;
    s.ram_total_bytes = ram;
    return s;
}

// Known hosts and secrets held in memory, and a probe that records what it was given.
struct World {
    // Guards the secrets and what the probe recorded, since the functions handed out by `deps()`
    // run on pool threads. The tests read these fields without it, which works because `run`
    // returns only after the result is out.
    std::mutex m;
    std::optional<HostKeyVerificationResult> verdict;             // none: NewHost for the presented key
    // Checked before `verdict`, so while it is set the host key lookup fails whatever the verdict
    // says.
    std::optional<std::string> store_error;
    std::optional<std::string> vault_error; // every vault write fails with it, changing nothing
    std::map<std::string, std::string> secrets;
    // Entries have the form `ref=value` and pile up over several runs, so a test that runs twice
    // has to clear the list in between.
    std::vector<std::string> seen_at_probe;                        // the password refs present at probe time
    // Empty means the probe never ran, which the tests use as proof that no login was attempted.
    // It keeps its value between runs and must be reset before such a check.
    std::optional<ServerConfig> probed;
    // By default the login works and the machine reports 8 GiB, that is 8 shifted left by 30 bits,
    // or 8589934592 bytes.
    std::expected<std::pair<SystemInfo, LiveMetrics>, std::string> probe_answer =
        std::pair{sample_info(8ull << 30), LiveMetrics{}};
    ssh::LoginTrace login; // what ssh said of the login beside the answer

    // Name resolution and connecting are the real functions; the key store, the vault and the
    // probe are replaced by this object. The lambdas hold a pointer to it, so the World has to
    // outlive the run. Tests change single members of the returned struct to stage a failure.
    ssh::ConnectionTesterDeps deps() {
        ssh::ConnectionTesterDeps d;
        d.resolve = ssh::system_resolve;
        d.connect = ssh::tcp_connect;
        d.verify_host_key = [this](const std::string&, std::uint16_t, const std::string& type,
                                   const std::string& fp) -> std::expected<HostKeyVerificationResult, std::string> {
            if (store_error) return std::unexpected(*store_error);
            if (verdict) return *verdict;
            // Hands back the type and fingerprint it was given, so a test can compare what was
            // read from the wire with the real host key.
            return HostKeyNewHost{type, fp};
        };
        d.get_secret = [this](std::string_view ref) -> std::optional<secrets::SecretString> {
            std::lock_guard l(m);
            auto it = secrets.find(std::string(ref));
            if (it == secrets.end()) return std::nullopt;
            return secrets::SecretString(it->second);
        };
        d.store_secret = [this](std::string_view ref, const secrets::SecretString& v) -> std::expected<void, std::string> {
            std::lock_guard l(m);
            // Fails before touching the map, so a refused write leaves the old entry in place.
            if (vault_error) return std::unexpected(*vault_error);
            secrets[std::string(ref)] = std::string(v.expose());
            return {};
        };
        d.delete_secret = [this](std::string_view ref) -> std::expected<void, std::string> {
            std::lock_guard l(m);
            if (vault_error) return std::unexpected(*vault_error);
            secrets.erase(std::string(ref));
            return {};
        };
        // Takes a picture of the vault at the moment of login, which is the only way to see a
        // password that is removed again before the result comes out.
        d.probe = [this](const ServerConfig& s) -> asio::awaitable<ssh::ProbeAttempt> {
            {
                // The inner block releases the lock before the coroutine finishes, so it is not
                // held beyond the recording.
                std::lock_guard l(m);
                probed = s;
                for (auto& [k, v] : secrets) seen_at_probe.push_back(k + "=" + v);
            }
            co_return ssh::ProbeAttempt{probe_answer, login};
        };
        return d;
    }
};

// The default request has no server id and no password, which is the wizard's case; tests add what
// they need.
ssh::ConnectionTestRequest request(std::uint16_t port) {
    ssh::ConnectionTestRequest r;
    r.host = "127.0.0.1";
    r.port = port;
    r.username = "tester";
    r.auth_type = AuthType::Password;
    return r;
}

// Starts the coroutine on a pool and blocks until it is done; `get` also rethrows an exception
// that escaped it. The request and the functions are taken by value, so the caller's copies stay
// usable for another run.
ConnectionTestResult run(ssh::ConnectionTestRequest req, ssh::ConnectionTesterDeps deps) {
    // The pool is created on the first call and shared from then on. Its own descriptors appear at
    // that moment, which is why tests that count descriptors do a run beforehand.
    static runtime::WorkerPool pool(2);
    return asio::co_spawn(pool.context(),
                          ssh::SshConnectionTester::test_connection(std::move(req), std::move(deps), pool.blocking()),
                          asio::use_future)
        .get();
}

// Turns the steps into texts such as `tcp:failed`, so a single comparison checks order, number and
// outcome together.
std::vector<std::string> statuses(const ConnectionTestResult& r) {
    std::vector<std::string> out;
    for (const auto& s : r.steps) out.push_back(s.step + ":" + s.status);
    return out;
}

using V = std::vector<std::string>;

// The count includes the descriptor that reads the directory itself. That one is there in every
// count, so comparing two counts is still right.
std::size_t open_fds() {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// The descriptor count once it is back to `want` (a cancelled timer's handler drops its copy a moment
// after the result is out), or the last count seen within a second.
std::size_t open_fds_settled(std::size_t want) {
    // Polls up to 100 times with 10 ms between, which makes the second. If the count never reaches
    // `want`, the last value is returned and the caller's comparison fails with the real number.
    std::size_t n = open_fds();
    for (int k = 0; k < 100 && n != want; ++k) {
        std::this_thread::sleep_for(10ms);
        n = open_fds();
    }
    return n;
}

} // namespace

// Takes one server through four answers of the key store: unknown key, trusted key, different key
// and no answer. Only the store's answer changes between the runs; the key exchange with the sshd
// is real each time.
TEST(ConnectionTester, NewHostThenTrustedThenMismatchAgainstRealSshd) {
    Sshd sshd;
    NEED_SSHD(sshd);
    World w;
    // The expected fingerprint is confirmed by ssh-keygen from the public key file, so it does not
    // rest on the code under test.
    auto printed = run_shell("ssh-keygen -E sha256 -lf " + shell_quote(std::getenv("KC_TEST_SSH_HOSTKEY_PUB")));
    ASSERT_NE(printed.out.find(sshd.fingerprint()), std::string::npos);
    run(request(sshd.port()), w.deps()); // warms the pool's threads up
    // Taken after the first run, so the pool's descriptors are part of the baseline and only a
    // leak of the second run can raise the count.
    const std::size_t fds = open_fds();
    auto r = run(request(sshd.port()), w.deps());
    EXPECT_EQ(open_fds_settled(fds), fds); // the test's connection and the key exchange's copy are both closed
    ASSERT_TRUE(r.success) << json::to_json(r);
    EXPECT_EQ(statuses(r), (V{"dns:success", "tcp:success", "banner:success", "auth:success", "system_info:success"}));
    ASSERT_TRUE(r.host_key_verification);
    auto* nh = std::get_if<HostKeyNewHost>(&*r.host_key_verification);
    ASSERT_TRUE(nh);
    EXPECT_EQ(nh->key_type, "ssh-ed25519");
    EXPECT_EQ(nh->fingerprint, sshd.fingerprint());
    EXPECT_EQ(r.steps[0].message, "Resolved `127.0.0.1` -> 127.0.0.1");
    // `rfind` with position 0 finds the text only at the very start, so this is a prefix check.
    // The milliseconds that follow differ from run to run, and the next line checks only the four
    // characters after them.
    EXPECT_EQ(r.steps[1].message.rfind("Connected to TCP port " + std::to_string(sshd.port()) + " (", 0), 0u);
    EXPECT_EQ(r.steps[1].message.substr(r.steps[1].message.size() - 4), " ms)");
    EXPECT_EQ(r.steps[2].message.rfind("SSH Protocol banner: SSH-2.0-OpenSSH", 0), 0u) << r.steps[2].message;
    // The server ends its banner with a line break, which must not end up in the message.
    EXPECT_EQ(r.steps[2].message.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(r.steps[3].message, "Credentials accepted for `tester`");
    // The two bytes C2 B7 are the middle dot in UTF-8. The 8 GiB come from the default answer of
    // the probe.
    EXPECT_EQ(r.steps[4].message, "Debian GNU/Linux 12 (x86_64) \xC2\xB7 8 cores \xC2\xB7 8 GiB RAM");
    // A value below 1000 shows that the stamps count from the start of the test and are not times
    // of day. The loop below adds that they never go back from one step to the next.
    EXPECT_LT(r.steps[0].timestamp_ms, 1000u);
    for (std::size_t k = 1; k < r.steps.size(); ++k) EXPECT_LE(r.steps[k - 1].timestamp_ms, r.steps[k].timestamp_ms);
    ASSERT_TRUE(r.system_info);
    EXPECT_FALSE(r.error);
    // The probe got the server as typed, under the temporary id, key path unexpanded.
    ASSERT_TRUE(w.probed);
    EXPECT_EQ(w.probed->id, "temp-test");
    // The wizard has no name for the server yet, so the host stands in for it.
    EXPECT_EQ(w.probed->name, "127.0.0.1");
    EXPECT_EQ(w.probed->port, sshd.port());

    w.verdict = HostKeyTrusted{};
    r = run(request(sshd.port()), w.deps());
    EXPECT_TRUE(r.success);
    EXPECT_EQ(json::to_json(*r.host_key_verification), "\"Trusted\"");

    w.verdict = HostKeyMismatch{"SHA256:stored", sshd.fingerprint(), "ssh-ed25519"};
    // Earlier runs filled this field, so without the reset the check that no probe ran would fail
    // on an old value.
    w.probed.reset();
    r = run(request(sshd.port()), w.deps());
    EXPECT_FALSE(r.success);
    EXPECT_EQ(statuses(r), (V{"dns:success", "tcp:success", "banner:failed"}));
    EXPECT_EQ(r.steps[2].message, "Reading SSH protocol banner and host key failed");
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->title, "HOST KEY VERIFICATION FAILED");
    EXPECT_FALSE(r.error->can_retry);
    EXPECT_EQ(r.error->technical_details, "Expected fingerprint: SHA256:stored\nActual fingerprint:   " + sshd.fingerprint());
    ASSERT_TRUE(r.host_key_verification);
    EXPECT_TRUE(std::holds_alternative<HostKeyMismatch>(*r.host_key_verification));
    EXPECT_FALSE(w.probed); // no password goes to a server whose key changed

    // A store that cannot answer never turns an unchecked key into a new host.
    w.verdict.reset();
    w.store_error = "database is locked";
    r = run(request(sshd.port()), w.deps());
    EXPECT_EQ(statuses(r), (V{"dns:success", "tcp:success", "banner:failed"}));
    EXPECT_EQ(r.error->title, "Host Key Check Failed");
    EXPECT_EQ(r.error->technical_details, "database is locked");
    // Nor does it vouch for the key as trusted: the verdict is null.
    EXPECT_TRUE(json::to_json(r).ends_with(",\"host_key_verification\":null}")) << json::to_json(r);
    EXPECT_FALSE(r.host_key_verification);
}

// The sshd is not needed here: the connection fails before any greeting, so this test also runs
// where the others are skipped.
TEST(ConnectionTester, ClosedPortIsRefused) {
    World w;
    const std::uint16_t port = free_port();
    auto r = run(request(port), w.deps());
    EXPECT_EQ(statuses(r), (V{"dns:success", "tcp:failed"}));
    EXPECT_EQ(r.steps[1].message, "Connecting to TCP port " + std::to_string(port) + " failed");
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->title, "Connection Refused");
    EXPECT_EQ(r.error->message, "Connection refused on 127.0.0.1:" + std::to_string(port) + ".");
    // The details carry the system's own error text, while the title and the message come from the
    // catalog.
    EXPECT_EQ(r.error->technical_details, "Connection refused");
    EXPECT_EQ(json::to_json(*r.host_key_verification), "\"Trusted\"");
}

TEST(ConnectionTester, NameResolutionFailures) {
    // `resolve` has the signature of the member it replaces, and `details` is the text the answer
    // must show for that way of failing.
    struct Case {
        std::function<std::expected<std::vector<ssh::tcp::endpoint>, std::string>(const std::string&, std::uint16_t)> resolve;
        std::string details;
    };
    // A resolver can fail in three ways: with an error, with an empty list, or by throwing. The
    // last two end in the same text, and the exception's own words do not appear in the details.
    const Case cases[] = {
        {[](const std::string&, std::uint16_t) -> std::expected<std::vector<ssh::tcp::endpoint>, std::string> {
             return std::unexpected(std::string("Name or service not known"));
         }, "Name or service not known"},
        {[](const std::string&, std::uint16_t) -> std::expected<std::vector<ssh::tcp::endpoint>, std::string> {
             return std::vector<ssh::tcp::endpoint>{};
         }, "No IP address returned"},
        {[](const std::string&, std::uint16_t) -> std::expected<std::vector<ssh::tcp::endpoint>, std::string> {
             throw std::runtime_error("resolver crashed");
         }, "No IP address returned"},
    };
    for (const auto& c : cases) {
        World w;
        auto d = w.deps();
        // Only the resolver is replaced. The real connect stays in place but is never reached, as
        // the single step in the result shows.
        d.resolve = c.resolve;
        auto req = request(22);
        req.host = "no-such-host.invalid";
        auto r = run(req, d);
        EXPECT_FALSE(r.success);
        EXPECT_EQ(statuses(r), (V{"dns:failed"}));
        EXPECT_EQ(r.steps[0].message, "Resolving hostname `no-such-host.invalid` failed");
        EXPECT_EQ(r.error->title, "DNS Resolution Failed");
        EXPECT_EQ(r.error->technical_details, c.details);
        EXPECT_FALSE(r.system_info);
        EXPECT_EQ(json::to_json(*r.host_key_verification), "\"Trusted\"");
    }
    // The real resolver on a name that cannot exist answers with its own text.
    World w;
    auto req = request(22);
    req.host = "no-such-host.invalid";
    auto r = run(req, w.deps());
    EXPECT_EQ(statuses(r), (V{"dns:failed"}));
    // The wording of this error depends on the system, so only its presence is checked.
    EXPECT_FALSE(r.error->technical_details.empty());
}

// The first address is closed and the second one listens. If the tester went on to the next
// address, the tcp step would succeed, so its failure shows that it stopped after the first.
TEST(ConnectionTester, OnlyTheFirstAddressIsTried) {
    World w;
    auto d = w.deps();
    const std::uint16_t closed = free_port();
    Listener open("SSH-2.0-x\r\n", true);
    // Both endpoints share the loopback address and differ only in the port, so the port in the
    // endpoint decides where the connection goes and not the one in the request.
    d.resolve = [&](const std::string&, std::uint16_t) -> std::expected<std::vector<ssh::tcp::endpoint>, std::string> {
        auto lo = asio::ip::make_address("127.0.0.1");
        return std::vector<ssh::tcp::endpoint>{{lo, closed}, {lo, open.port()}};
    };
    auto req = request(closed);
    req.host = "multi.test";
    auto r = run(req, d);
    EXPECT_EQ(r.steps[0].message, "Resolved `multi.test` -> 127.0.0.1");
    EXPECT_EQ(statuses(r), (V{"dns:success", "tcp:failed"}));
    EXPECT_EQ(r.error->title, "Connection Refused");
}

// Replaces only the connect function, first by one that hangs and then by one that fails at once,
// to separate the tester's own time limit from an error reported by the system.
TEST(ConnectionTester, ConnectTimesOutAfterEightSeconds) {
    World w;
    auto d = w.deps();
    // A connect that never completes, as when every packet is dropped.
    d.connect = [](ssh::tcp::socket& s, const ssh::tcp::endpoint&) -> asio::awaitable<boost::system::error_code> {
        // An hour is far beyond the limit being tested, so this timer never fires by itself during
        // the test.
        asio::steady_timer forever(s.get_executor(), std::chrono::hours(1));
        boost::system::error_code ec;
        // With `redirect_error` a cancelled wait comes back as an error code, so the coroutine
        // ends normally instead of throwing.
        co_await forever.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        co_return ec;
    };
    const auto t0 = std::chrono::steady_clock::now();
    auto r = run(request(22), d);
    const auto took = std::chrono::steady_clock::now() - t0;
    // The lower bound shows that the full limit was waited out. The upper one leaves four seconds
    // of slack for a busy machine.
    EXPECT_GE(took, 8s);
    EXPECT_LT(took, 12s);
    EXPECT_EQ(statuses(r), (V{"dns:success", "tcp:failed"}));
    EXPECT_EQ(r.error->title, "Connection Timed Out");
    EXPECT_EQ(r.error->message, "Connection to 127.0.0.1:22 timed out after 8 seconds.");
    EXPECT_EQ(r.error->technical_details, "TCP handshake timed out");

    // Any other error returns at once and still names 8 seconds.
    d.connect = [](ssh::tcp::socket&, const ssh::tcp::endpoint&) -> asio::awaitable<boost::system::error_code> {
        co_return make_error_code(boost::system::errc::network_unreachable);
    };
    // Only the details tell this case from a real timeout: title and message are the same, and the
    // text of the error code says what happened.
    r = run(request(22), d);
    EXPECT_EQ(r.error->title, "Connection Timed Out");
    EXPECT_EQ(r.error->message, "Connection to 127.0.0.1:22 timed out after 8 seconds.");
    EXPECT_EQ(r.error->technical_details, "Network is unreachable");
}

// Covers servers that accept the connection but never present a key: silent, closing at once,
// speaking another protocol, or greeting and then stopping. Each must end in the same failed
// banner step.
TEST(ConnectionTester, ServersThatGiveNoHostKey) {
    struct Case { std::string greeting; bool close; std::string details_start; };
    // `close` tells the listener to hang up right after its greeting. Two rows send nothing and
    // differ only in that flag, which separates a wait that runs out from a connection that ended.
    // The 300 characters in the last row contain no line break, so the banner line never ends.
    const Case cases[] = {
        {"", false, "No SSH protocol banner within 5 seconds"},
        {"", true, "The server closed the connection without an SSH protocol banner"},
        {"HTTP/1.1 400 Bad Request\r\n\r\n", false, "Could not obtain the server's host key: "},
        {"SSH-2.0-fake\r\n", true, "Could not obtain the server's host key: "},
        {"SSH-2.0-fake\r\n", false, "Could not obtain the server's host key: "}, // greets, then never goes on
        {std::string(300, 'x'), false, "Could not obtain the server's host key: "},
    };
    { World warm; run(request(free_port()), warm.deps()); } // the pool's own descriptors exist from here on
    for (const auto& c : cases) {
        Listener l(c.greeting, c.close);
        World w;
        // Counted after the listener exists, so its listening socket is in the baseline. The
        // socket it accepts is opened later and has to be gone again by the second count.
        const std::size_t fds = open_fds();
        const auto t0 = std::chrono::steady_clock::now();
        auto r = run(request(l.port()), w.deps());
        // The silent server alone uses up the five seconds allowed for the banner, so the bound
        // has to lie well above that while still catching a wait without an end.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 11s);
        EXPECT_EQ(open_fds_settled(fds), fds) << c.greeting; // the listener closes its side too
        EXPECT_EQ(statuses(r), (V{"dns:success", "tcp:success", "banner:failed"})) << c.greeting;
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->title, "SSH Handshake Failed");
        // Only the beginning is compared, because the reason after the colon differs between the
        // rows.
        EXPECT_EQ(r.error->technical_details.rfind(c.details_start, 0), 0u) << r.error->technical_details;
        // No key was checked: neither a new host nor a trusted one.
        EXPECT_FALSE(r.host_key_verification) << c.greeting;
        // Without a key to check, the password must not be offered, so the probe has to stay
        // untouched.
        EXPECT_FALSE(w.probed);
    }
}

// Checks that a key file that does not exist fails the login stage with the expanded path in the
// details. The key exchange comes first, so the answer still carries the verdict on the host key.
TEST(ConnectionTester, MissingKeyFileFailsAuthWithExpandedPath) {
    Sshd sshd;
    NEED_SSHD(sshd);
    World w;
    auto req = request(sshd.port());
    req.auth_type = AuthType::PrivateKey;
    req.key_path = "~/.ssh/kc_no_such_key";
    // The environment belongs to the whole process, so both variables are changed for this one run
    // only. They are put back right after it and before the checks, since a failed ASSERT would
    // return and leave the changed values to later tests.
    const char* home = std::getenv("HOME");
    const char* profile = std::getenv("USERPROFILE");
    ::unsetenv("USERPROFILE");
    ::setenv("HOME", "/tmp/kc-home", 1);
    auto r = run(req, w.deps());
    home ? ::setenv("HOME", home, 1) : ::unsetenv("HOME");
    if (profile) ::setenv("USERPROFILE", profile, 1);
    EXPECT_EQ(statuses(r), (V{"dns:success", "tcp:success", "banner:success", "auth:failed"}));
    EXPECT_EQ(r.steps[3].message, "Authenticating as `tester` failed");
    EXPECT_EQ(r.error->title, "Authentication Failed");
    EXPECT_EQ(r.error->message, "The server rejected the publickey credentials for user `tester`.");
    EXPECT_EQ(r.error->technical_details, "Private key file does not exist at `/tmp/kc-home/.ssh/kc_no_such_key`");
    ASSERT_TRUE(r.host_key_verification);
    EXPECT_TRUE(std::holds_alternative<HostKeyNewHost>(*r.host_key_verification));

    // Without a key path the stage passes; the key path reaches the probe unexpanded.
    req.key_path.reset();
    EXPECT_TRUE(run(req, w.deps()).success);
}

// Passwords are kept under `server_<id>_pwd`, where the id is the server's own or `temp-test` for
// a wizard request. Each block starts with a fresh World, so nothing carries over between the
// cases.
TEST(ConnectionTester, PasswordReferences) {
    Sshd sshd;
    NEED_SSHD(sshd);
    {   // Wizard: the password is offered under the temporary reference only while the probe runs.
        World w;
        auto req = request(sshd.port());
        req.password = secrets::SecretString("pw1");
        EXPECT_TRUE(run(req, w.deps()).success);
        // Exactly one entry was present while the probe ran, and the next line shows that it was
        // gone afterwards.
        EXPECT_EQ(w.seen_at_probe, (V{"server_temp-test_pwd=pw1"}));
        EXPECT_TRUE(w.secrets.empty());
        // A leftover temporary secret is cleared before a wizard test without password.
        w.secrets["server_temp-test_pwd"] = "stale";
        // The first run left its entry in this list, and the check below needs an empty start.
        w.seen_at_probe.clear();
        EXPECT_TRUE(run(request(sshd.port()), w.deps()).success);
        EXPECT_TRUE(w.seen_at_probe.empty());
    }
    {   // A saved server: a password that logs in replaces the saved one.
        World w;
        // An older password is put in first, to show that the new one takes its place.
        w.secrets["server_s1_pwd"] = "old";
        auto req = request(sshd.port());
        req.server_id = "s1";
        req.password = secrets::SecretString("new");
        auto r = run(req, w.deps());
        EXPECT_TRUE(r.success);
        EXPECT_EQ(w.probed->id, "s1");
        // The new password is in the vault before the probe starts, because the login reads it
        // from there. It is therefore stored before anyone knows whether it works, and a refusal
        // has to undo that.
        EXPECT_EQ(w.seen_at_probe, (V{"server_s1_pwd=new"}));
        EXPECT_EQ(w.secrets["server_s1_pwd"], "new");
    }
    {   // ... and one that fails leaves the saved password as it was.
        World w;
        w.secrets["server_s1_pwd"] = "old";
        w.probe_answer = std::unexpected(std::string("Permission denied (publickey,password)."));
        auto req = request(sshd.port());
        req.server_id = "s1";
        req.password = secrets::SecretString("typo");
        auto r = run(req, w.deps());
        // The login is what failed: its stage says so, and no stage claims the credentials were accepted.
        EXPECT_EQ(statuses(r), (V{"dns:success", "tcp:success", "banner:success", "auth:failed"}));
        for (const auto& step : r.steps) EXPECT_EQ(step.message.find("accepted"), std::string::npos) << step.message;
        EXPECT_EQ(r.error->message, "The server rejected the password credentials for user `tester`.");
        EXPECT_EQ(r.error->technical_details, "SSH execution failed: Permission denied (publickey,password).");
        // The wrong password had replaced this entry for the login, so finding `old` here means
        // that it was put back.
        EXPECT_EQ(w.secrets["server_s1_pwd"], "old");
        // Repeats the refusal with no password saved beforehand. Putting things back then means
        // removing the entry, so the vault must end up empty and not hold the rejected text.
        w.secrets.erase("server_s1_pwd");
        run(req, w.deps());
        EXPECT_TRUE(w.secrets.empty());
    }
}

// The server's refusal is the same in the three cases; the word in the message comes from the kind
// of login in the request, for example `publickey` for a private key.
TEST(ConnectionTester, FailedLoginNamesTheOfferedCredentialsOnce) {
    Sshd sshd;
    NEED_SSHD(sshd);
    const std::pair<AuthType, const char*> cases[] = {
        {AuthType::Password, "The server rejected the password credentials for user `tester`."},
        {AuthType::PrivateKey, "The server rejected the publickey credentials for user `tester`."},
        {AuthType::Agent, "The server rejected the agent credentials for user `tester`."},
    };
    for (auto [type, want] : cases) {
        World w;
        w.probe_answer = std::unexpected(std::string("Permission denied (publickey)."));
        auto req = request(sshd.port());
        // No key path is set for the private key case, so the check for a missing file does not
        // step in and the failure comes from the probe.
        req.auth_type = type;
        auto r = run(req, w.deps());
        EXPECT_FALSE(r.success);
        EXPECT_EQ(statuses(r).back(), "auth:failed");
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->message, want);
    }
}

// Only a login the server refused is called rejected credentials. A login whose shell or forced command ran
// instead of the probe, or a probe cut short after the login, fails the last stage under its own title; a
// connection that ended otherwise fails the login without blaming the credentials. A password that logged
// in stays saved.
TEST(ConnectionTester, ProbeFailuresNameTheStageAndCause) {
    Sshd sshd;
    NEED_SSHD(sshd);
    // `error` is what the probe reports, `last` is the final step with its status, and
    // `keeps_new_password` tells whether the vault ends with `new` or is put back to `old`.
    struct Case {
        std::string error, title, last;
        bool keeps_new_password;
    } cases[] = {
        {"user@127.0.0.1: Permission denied (publickey,password).", "Authentication Failed", "auth:failed", false},
        {"Received disconnect from 127.0.0.1 port 22:2: Too many authentication failures", "Authentication Failed",
         "auth:failed", false},
        {"The server did not run the command: the account's login shell or a command the server forces on it ran "
         "instead (This account is currently not available.)",
         "Logged In, but No Command Ran", "system_info:failed", true},
        {"The system information was cut short: the connection to the server was lost before the command finished",
         "System Probe Failed", "system_info:failed", true},
        {"SSH probe failed with exit code 1: cat: /proc/loadavg: Permission denied", "System Probe Failed",
         "system_info:failed", true},
        {"kex_exchange_identification: Connection closed by remote host", "SSH Login Failed", "auth:failed", false},
        {"Host key verification failed.", "SSH Login Failed", "auth:failed", false},
    };
    // Each row starts with a saved password and offers another, so the vault's content afterwards
    // shows whether the tester counted the login as successful. No login trace is set, so the
    // error text alone decides the stage.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        World w;
        w.secrets["server_s1_pwd"] = "old";
        w.probe_answer = std::unexpected(c.error);
        auto req = request(sshd.port());
        req.server_id = "s1";
        req.password = secrets::SecretString("new");
        auto r = run(req, w.deps());
        EXPECT_FALSE(r.success);
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->title, c.title);
        // The raw text is kept in full behind a fixed prefix, so the user can still read what ssh
        // said whatever title was chosen.
        EXPECT_EQ(r.error->technical_details, "SSH execution failed: " + c.error);
        EXPECT_EQ(statuses(r).back(), c.last);
        // Index 4 exists only when the last stage was reached. After a failed login the list ends
        // at index 3, so these lines must stay inside the condition.
        if (c.last == "system_info:failed") {
            EXPECT_EQ(r.steps[3].message, "Credentials accepted for `tester`");
            EXPECT_EQ(r.steps[4].message, "Detecting operating system & system specs failed");
        }
        // The word `rejected` is reserved for a login the server refused; any other cause must not
        // send the user looking for a wrong password.
        if (c.title != "Authentication Failed") {
            EXPECT_EQ(r.error->message.find("rejected"), std::string::npos) << r.error->message;
        }
        // A probe that ends with exit code 1 came after the login, so `new` stays. A connection
        // closed during the key exchange proved nothing about the password, so `old` returns.
        EXPECT_EQ(w.secrets["server_s1_pwd"], c.keeps_new_password ? "new" : "old");
    }
    // The tester cannot tell a restricted login shell from a forced command, so the message has to
    // name both.
    const auto nothing = ssh::diagnostics::login_ran_nothing("u", "d");
    EXPECT_NE(nothing.message.find("login shell"), std::string::npos);
    EXPECT_NE(nothing.message.find("forces"), std::string::npos);
}

// A vault that cannot be written is said in the answer: a test that logged in fails under its own title,
// and a refused login's answer names the password it could not put back.
TEST(ConnectionTester, AVaultThatCannotBeWrittenIsSaid) {
    Sshd sshd;
    NEED_SSHD(sshd);
    // An empty `server_id` makes the row a wizard request. `logs_in` picks the probe's answer, and
    // `details` is the sentence that must appear in the answer.
    struct Case {
        const char* what;
        std::optional<std::string> server_id;
        bool logs_in;
        std::string title, details;
    } cases[] = {
        {"saved server, password logs in", "s1", true, "Vault Not Written",
         "The new password could not be saved: no space left"},
        {"saved server, password refused", "s1", false, "Authentication Failed",
         "The saved password could not be put back, so the vault holds the refused one: no space left"},
        {"wizard, password logs in", std::nullopt, true, "Vault Not Written",
         "The password used for the test could not be removed from the vault: no space left"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        w.secrets["server_s1_pwd"] = "old";
        // From here on both storing and deleting fail. The offered password therefore never
        // reaches the map, but the probe's answer is fixed, so the login still turns out as the
        // row demands.
        w.vault_error = "no space left";
        if (!c.logs_in) w.probe_answer = std::unexpected(std::string("Permission denied (publickey,password)."));
        auto req = request(sshd.port());
        req.server_id = c.server_id;
        req.password = secrets::SecretString("new");
        auto r = run(req, w.deps());
        // This holds for the rows that logged in too: a vault that could not be brought into the
        // wanted state turns a working login into a failed test.
        EXPECT_FALSE(r.success);
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->title, c.title);
        // A search is used instead of an exact comparison, because the sentence may stand beside
        // the error text of the login itself.
        EXPECT_NE(r.error->technical_details.find(c.details), std::string::npos) << r.error->technical_details;
    }
}

// Halves round up and the result is never below 1: 2.5 gives 3, 7.4 gives 7, and both 0.4 and 0
// give 1.
TEST(ConnectionTester, SummaryRoundsGigabytes) {
    const std::pair<double, const char*> cases[] = {{0.4, "1"}, {7.5, "8"}, {7.4, "7"}, {0, "1"}, {2.5, "3"}, {16, "16"}};
    for (auto [gib, want] : cases) {
        // One GiB is 1073741824 bytes, so 2.5 becomes 2684354560 bytes, which the double holds
        // exactly.
        auto text = ssh::system_summary(sample_info(static_cast<std::uint64_t>(gib * 1073741824.0)));
        EXPECT_EQ(text, std::string("Debian GNU/Linux 12 (x86_64) \xC2\xB7 8 cores \xC2\xB7 ") + want + " GiB RAM") << gib;
    }
}

// What ssh said of the login decides the stage: an accepted login fails the last stage under the cause
// after it, whatever the error text; a key ssh never used fails the credentials stage under its own cause.
TEST(ConnectionTester, SshsOwnLinesNameTheStage) {
    Sshd sshd;
    NEED_SSHD(sshd);
    const std::string lost = "The account's start-up files (such as .bashrc) read the standard input that carries "
                             "the command, so the command was not run.";
    // Two inputs feed each row: `ssh_stderr` is parsed into the login trace and `error` is the
    // probe's failure text. `key` chooses between a private key and a password login, and
    // `passphrase` says whether a secret is sent along with the key.
    struct Case {
        std::string name, ssh_stderr, error, title, last;
        bool key, passphrase;
    } cases[] = {
        {"start-up file ate the script", "Authenticated to 127.0.0.1 ([127.0.0.1]:22) using \"publickey\".\n", lost,
         "Logged In, but a Start-up File Took the Command", "system_info:failed", true, false},
        {"expired password",
         "Authenticated to 127.0.0.1 ([127.0.0.1]:22) using \"password\".\nWARNING: Your password has expired.\n"
         "Password change required but no TTY available.\n",
         "The server did not run the command: the account's password has expired and the server asks for a new one "
         "first (WARNING: Your password has expired. Password change required but no TTY available.)",
         "Password Expired", "system_info:failed", false, false},
        {"0644 key",
         "@         WARNING: UNPROTECTED PRIVATE KEY FILE!          @\nThis private key will be ignored.\n",
         "user@127.0.0.1: Permission denied (publickey,password).", "Private Key File Ignored", "auth:failed", true,
         false},
        {"locked key, no passphrase",
         "debug1: Will attempt key: /k ED25519 SHA256:x explicit\ndebug1: Server accepts key: /k ED25519 SHA256:x "
         "explicit\ndebug1: No more authentication methods to try.\n",
         "user@127.0.0.1: Permission denied (publickey,password).", "Key Passphrase Needed", "auth:failed", true, false},
        {"locked key, wrong passphrase",
         "debug1: Server accepts key: /k ED25519 SHA256:x explicit\ndebug1: read_passphrase: requested to askpass\n",
         "user@127.0.0.1: Permission denied (publickey,password).", "Key Passphrase Not Accepted", "auth:failed", true,
         true},
        {"refused", "debug1: Authentications that can continue: publickey,password\n",
         "user@127.0.0.1: Permission denied (publickey,password).", "Authentication Failed", "auth:failed", false, true},
    };
    // Several rows share the same `Permission denied` text and yet expect different titles, so the
    // error alone cannot decide. The trace does: an ignored key file, a key the server accepted
    // but that stayed locked, or neither, which leaves a plain refusal.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.probe_answer = std::unexpected(c.error);
        // The trace goes through the real parser instead of being filled in by hand, so a change
        // in how ssh's lines are read shows up here as well.
        w.login = ssh::read_login_trace(c.ssh_stderr);
        auto req = request(sshd.port());
        req.auth_type = c.key ? AuthType::PrivateKey : AuthType::Password;
        if (c.key) req.key_path = "/etc/hostname"; // a file that exists: the local check passes
        // For a key login this field carries the passphrase. Its presence separates `Key
        // Passphrase Needed` from `Key Passphrase Not Accepted`; a password login always gets a
        // value.
        if (c.passphrase || !c.key) req.password = secrets::SecretString("pw");
        auto r = run(req, w.deps());
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->title, c.title);
        EXPECT_EQ(statuses(r).back(), c.last);
    }
    // ssh's log lines leave the error output; the server's words stay.
    const auto [log, rest] = ssh::split_ssh_log("OpenSSH_9.2p1 Debian\ndebug1: Reading configuration\n"
                                                "Authenticated to h ([h]:22) using \"publickey\".\nhello from .bashrc\n"
                                                "Transferred: sent 1, received 2 bytes, in 0.1 seconds\n");
    // Four of the five lines belong to ssh: the version, the debug line, the login notice and the
    // transfer summary. Only the line printed by the account's start-up file remains, with its
    // line break.
    EXPECT_EQ(rest, "hello from .bashrc\n");
    EXPECT_NE(log.find("Authenticated to"), std::string::npos);
}
