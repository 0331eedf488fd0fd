// The network commands through kc-call against the test sshd; every tool aims at 127.0.0.1 only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "../files/remote_fixture.hpp"

using kc::test::json_text;
using kc::test::KcCall;

namespace {

// All three values go through json_text, so quotes and blanks in a target arrive as typed.
std::string diag(const std::string& id, const std::string& tool, const std::string& target) {
    return "{\"serverId\":" + json_text(id) + ",\"tool\":" + json_text(tool) + ",\"target\":" + json_text(target) + "}";
}

// A one-answer HTTP server on 127.0.0.1 for curl's header request.
class TinyHttp {
public:
    // The port is left at zero, so the kernel picks a free one and getsockname reads it back. The
    // socket is listening before the thread starts, so a client may connect as soon as the
    // constructor returns.
    TinyHttp() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::listen(fd_, 4);
        thread_ = std::thread([this] {
            int c = ::accept(fd_, nullptr, nullptr);
            // Also the way out when no client ever came: the destructor's shutdown makes accept
            // fail.
            if (c < 0) return;
            char buf[4096];
            (void)::recv(c, buf, sizeof buf, 0);
            // The reply is sent without its terminating zero, hence the size less one.
            // MSG_NOSIGNAL keeps a client that has already gone from killing the test with
            // SIGPIPE.
            const char reply[] = "HTTP/1.1 204 No Content\r\nX-Kc-Probe: loopback\r\nConnection: close\r\n\r\n";
            (void)::send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
            ::close(c);
        });
    }
    // The shutdown must come before the join, since closing the descriptor alone need not wake a
    // thread blocked in accept.
    ~TinyHttp() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    int port() const { return port_; }

private:
    int fd_ = -1, port_ = 0;
    std::thread thread_;
};

// A loopback port that records whether anything connected to it.
class Listener {
public:
    Listener() {
        // Non-blocking, so that contacted() returns at once when nobody has connected.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::listen(fd_, 4);
    }
    ~Listener() { ::close(fd_); }
    int port() const { return port_; }
    // The kernel completes and queues connections without an accept, so one made earlier is still
    // seen here. Each call takes one connection off the queue, so a second call may answer false
    // after a single contact.
    bool contacted() const {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c >= 0) ::close(c);
        return c >= 0;
    }

private:
    int fd_ = -1, port_ = 0;
};

// A name server on 127.0.0.1:53 that answers every query with an empty reply, so dig is served on the
// loopback and never falls back to the system resolver.
class LoopbackDns {
public:
    LoopbackDns() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // Ports below 1024 usually need root, so the bind may well fail.
        a.sin_port = htons(53);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // On failure bound_ stays false and no thread is started; the test reads bound() and
        // skips.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        // A receive waits at most 100 ms, so the loop looks at stop_ again even when no query
        // arrives.
        timeval tv{0, 100000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        bound_ = true;
        thread_ = std::thread([this] {
            while (!stop_) {
                unsigned char buf[512];
                sockaddr_in from{};
                socklen_t len = sizeof from;
                ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
                // Twelve bytes is the length of a DNS header. The -1 from a timeout is caught here
                // too.
                if (n < 12) continue;
                // The query is sent back in its own buffer, so its id and question already match
                // what dig expects; only the two flag bytes change.
                buf[2] |= 0x80; // a response
                buf[3] = 0x80;  // recursion available, no error
                // Counted before the reply is sent, so once dig has its answer queries() already
                // includes it.
                ++queries_;
                ::sendto(fd_, buf, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
            }
        });
    }
    // The thread uses fd_, so it is stopped and joined before the socket is closed. No thread
    // exists when the bind failed, hence the joinable() check.
    ~LoopbackDns() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    bool bound() const { return bound_; }
    int queries() const { return queries_; }

private:
    int fd_ = -1;
    bool bound_ = false;
    // Atomic because the test thread sets stop_ and reads queries_ while the server thread is
    // running.
    std::atomic<bool> stop_{false};
    std::atomic<int> queries_{0};
    std::thread thread_;
};

} // namespace

TEST(RemoteNetwork, DigAsksTheLoopbackNameServer) {
    KC_REQUIRE_SSHD_TARGET(t);
    LoopbackDns dns;
    if (!dns.bound()) GTEST_SKIP() << "port 53 on 127.0.0.1 is not ours (needs root and a free port)";
    KcCall kc;
    auto id = kc.save_key_server(t);
    auto a = kc.call("run_network_diagnostic", diag(id, "dig", "@127.0.0.1"));
    ASSERT_TRUE(a.ok) << a.raw;
    // This upper-case footer is dig's own, so it shows both that dig gave the answer and which
    // name server it asked.
    EXPECT_NE(a.text().find("SERVER: 127.0.0.1#53"), std::string::npos) << a.text();
    EXPECT_GE(dns.queries(), 1);
}

TEST(RemoteNetwork, RefusedTargetsNeverReachTheServer) {
    KC_REQUIRE_SSHD_TARGET(t);
    KcCall kc;
    auto id = kc.save_key_server(t);
    // A saved server whose port we watch: a refused target must not open a connection to it.
    Listener watch;
    // A copy with just the port changed, so the real target in t stays usable for the tool checks
    // below.
    kc::test::SshTarget watched = t;
    watched.port = std::to_string(watch.port());
    auto watched_id = kc.save_key_server(watched);
    for (const char* target : {"8.8.8.8; rm -rf /", " 127.0.0.1 | id", "$(id)", "`id`", "a&b", " -f 127.0.0.1"}) {
        // An unknown server must give the same refusal. If the lookup came before the target
        // check, the error would be "Server not found".
        for (const std::string& server : {watched_id, std::string("no-such-server")}) {
            auto a = kc.call("run_network_diagnostic", diag(server, "ping", target));
            EXPECT_FALSE(a.ok);
            EXPECT_EQ(a.error, "Invalid characters in diagnostic target.") << target;
        }
    }
    // Asked once, after all the refused calls, because a connection from any of them would still
    // be waiting in the queue.
    EXPECT_FALSE(watch.contacted());
    // The tool is checked after the lookup, exactly as typed.
    EXPECT_EQ(kc.call("run_network_diagnostic", diag("no-such-server", "nmap", "x")).error, "Server not found");
    for (const char* tool : {"Ping", " ping", "ping ", "nmap"})
        EXPECT_EQ(kc.call("run_network_diagnostic", diag(id, tool, "127.0.0.1")).error,
                  std::string("Unsupported diagnostic tool: ") + tool);
}

TEST(RemoteNetwork, PingTraceAndCurlAnswerTheToolsOutput) {
    KC_REQUIRE_SSHD_TARGET(t);
    KcCall kc;
    auto id = kc.save_key_server(t);

    // The blanks around the target are trimmed before the command is built.
    auto ping = kc.call("run_network_diagnostic", diag(id, "ping", "  127.0.0.1 "));
    ASSERT_TRUE(ping.ok) << ping.raw;
    EXPECT_NE(ping.text().find("PING 127.0.0.1"), std::string::npos) << ping.text();
    // The count comes from the -c 4 in the ping command.
    EXPECT_NE(ping.text().find("4 packets transmitted"), std::string::npos) << ping.text();

    auto trace = kc.call("run_network_diagnostic", diag(id, "traceroute", "127.0.0.1"));
    ASSERT_TRUE(trace.ok) << trace.raw;
    EXPECT_NE(trace.text().find("traceroute to 127.0.0.1"), std::string::npos) << trace.text();
    // The limit comes from -m 15. Both texts are traceroute's own, so an answer from the tracepath
    // fallback would not pass.
    EXPECT_NE(trace.text().find("15 hops max"), std::string::npos) << trace.text();

    // Serves a single connection, so another curl call would need a new TinyHttp. It must also
    // outlive the call.
    TinyHttp http;
    auto curl = kc.call("run_network_diagnostic",
                        diag(id, "curl", "http://127.0.0.1:" + std::to_string(http.port()) + "/"));
    ASSERT_TRUE(curl.ok) << curl.raw;
    EXPECT_NE(curl.text().find("HTTP/1.1 204"), std::string::npos) << curl.text();
    EXPECT_NE(curl.text().find("X-Kc-Probe: loopback"), std::string::npos) << curl.text();

    // A target with quotes and an inner blank reaches the tool as one word; its complaint is the answer.
    auto odd = kc.call("run_network_diagnostic", diag(id, "ping", "127.0.0.1 'x\""));
    // A tool that fails still gives a successful call, with its error output as the text.
    ASSERT_TRUE(odd.ok) << odd.raw;
    EXPECT_NE(odd.text().find("127.0.0.1 'x\""), std::string::npos) << odd.text();
}

TEST(RemoteNetwork, OverviewHasTheLoopbackAndTheSshdPort) {
    KC_REQUIRE_SSHD_TARGET(t);
    KcCall kc;
    auto id = kc.save_key_server(t);
    auto a = kc.call("get_network_overview", "{\"serverId\":" + json_text(id) + "}");
    ASSERT_TRUE(a.ok) << a.raw;
    ASSERT_EQ(a.value.members.size(), 5u);
    const char* keys[] = {"interfaces", "routes", "listening_ports", "established", "firewall"};
    // Compared by position, so the order of the keys in the reply is checked along with their
    // names.
    for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(a.value.members[k].first, keys[k]);
    EXPECT_NE(a.value.find("interfaces")->s.find("127.0.0.1"), std::string::npos) << a.raw;
    EXPECT_NE(a.value.find("listening_ports")->s.find("127.0.0.1:" + t.port), std::string::npos) << a.raw;
    // The SSH connection that carries this very command is itself an established one on the sshd
    // port, so the box has at least that entry.
    EXPECT_NE(a.value.find("established")->s.find(":" + t.port), std::string::npos) << a.raw;
    // The test account is not root: the firewall box says the rules could not be read, or that there is no
    // tool to read them with, never nothing.
    if (std::getenv("KC_TEST_SSH_CREATED_USER")) {
        const bool tool = kc::test::run_shell("for t in ufw iptables; do command -v $t || [ -x /usr/sbin/$t ] || "
                                              "[ -x /sbin/$t ]; done | grep -q .").status == 0;
        EXPECT_EQ(a.value.find("firewall")->s, tool ? "Firewall rules could not be read (needs root)"
                                                    : "No firewall tool found (neither ufw nor iptables is installed)")
            << a.raw;
    }
    // For the overview too, an unknown server id is an error and not an empty report.
    EXPECT_EQ(kc.call("get_network_overview", "{\"serverId\":\"nope\"}").error, "Server not found");
}
