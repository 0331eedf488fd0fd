/*
 * Pins what the security collector returns for a given instant: the audit report as one exact JSON
 * text, and six access records by their fields and partly by their JSON. Both calls take the time
 * as an argument, so a fixed instant makes the expected stamps constant. Audits made without an
 * instant are compared with each other instead.
 */
#include <gtest/gtest.h>

#include "kc/collector/security_collector.hpp"
#include "kc/protocol/json_writer.hpp"

using namespace kc;

TEST(SecurityCollector, ReportJson) {
    // 1,700,000,000 seconds is 2023-11-14T22:13:20Z. With zero nanoseconds the stamp is printed
    // without a fraction.
    const Instant now{1'700'000'000, 0};
    const std::string json = json::to_json(SecurityCollector::perform_audit("any", now));
    // The whole text is compared, so key order, the order of checks and ports, and null for an
    // absent recommendation are all pinned; a change to any wording in the report has to be made
    // here too.
    EXPECT_EQ(json,
              R"j({"score":88,"rating":"B","checks":[)j"
              R"j({"id":"ssh_root_login","title":"SSH Direct Root Login","description":"Direct root login over SSH is disabled (PermitRootLogin no).","status":"pass","recommendation":null,"remediation_command":null},)j"
              R"j({"id":"ssh_password_auth","title":"SSH Password Authentication","description":"Password authentication is disabled; only public key authentication is accepted.","status":"pass","recommendation":null,"remediation_command":null},)j"
              R"j({"id":"firewall_status","title":"Host Firewall (UFW)","description":"UFW is active and filtering incoming connections.","status":"pass","recommendation":null,"remediation_command":null},)j"
              R"j({"id":"ssh_port","title":"Default SSH Port (22)","description":"SSH daemon is listening on default port 22, receiving automated internet scans.","status":"warn","recommendation":"Change SSH port to a non-standard port (e.g. 2222) to reduce botnet noise.","remediation_command":"sudo sed -i 's/^#*Port 22/Port 2222/' /etc/ssh/sshd_config && sudo ufw allow 2222/tcp && sudo systemctl reload sshd"},)j"
              R"j({"id":"unattended_upgrades","title":"Automatic Security Patches","description":"unattended-upgrades is enabled and applying daily security patches.","status":"pass","recommendation":null,"remediation_command":null}],)j"
              R"j("listening_ports":[)j"
              R"j({"protocol":"tcp","port":22,"address":"0.0.0.0","process_name":"sshd","pid":842,"is_public":true},)j"
              R"j({"protocol":"tcp","port":80,"address":"0.0.0.0","process_name":"nginx","pid":1450,"is_public":true},)j"
              R"j({"protocol":"tcp","port":443,"address":"0.0.0.0","process_name":"nginx","pid":1450,"is_public":true},)j"
              R"j({"protocol":"tcp","port":5432,"address":"127.0.0.1","process_name":"postgres","pid":1890,"is_public":false},)j"
              R"j({"protocol":"tcp","port":6379,"address":"127.0.0.1","process_name":"redis-server","pid":2450,"is_public":false}],)j"
              R"j("failed_services":[],"firewall_active":true,"firewall_rules_count":6,"recent_failed_attempts":14,)j"
              R"j("timestamp":"2023-11-14T22:13:20Z"})j");
    // Another server, another time: only the stamp differs.
    auto a = SecurityCollector::perform_audit("srv-a");
    // With no instant passed, each call takes its own stamp, so the second may equal the first or
    // be later.
    auto b = SecurityCollector::perform_audit("srv-b");
    EXPECT_LE(a.timestamp, b.timestamp);
    // Levelling the stamps lets the rest of the two reports be compared as whole texts.
    b.timestamp = a.timestamp;
    EXPECT_EQ(json::to_json(a), json::to_json(b));
}

TEST(SecurityCollector, AccessSamples) {
    const Instant now{1'700'000'000, 123'000'000};
    const auto records = SecurityCollector::get_access_history_sample("x", now);
    ASSERT_EQ(records.size(), 6u);
    // Ages in seconds, newest first: 720 is 12 minutes, which puts the first record at 22:01:20,
    // and 50400 is 14 hours.
    const std::int64_t offsets[] = {720, 1500, 2880, 3000, 10800, 50400};
    for (std::size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(records[k].id, "acc-" + std::to_string(k + 1));
        // Only whole seconds are subtracted, so each record keeps the nanoseconds of the instant
        // passed in; 123,000,000 of them print as .123 below.
        EXPECT_EQ(records[k].timestamp, (Instant{now.secs - offsets[k], now.nanos}));
    }
    EXPECT_EQ(json::to_json(records[0]),
              R"j({"id":"acc-1","timestamp":"2023-11-14T22:01:20.123Z","kind":"login_success","user":"ubuntu","ip":"203.0.113.42","method":"publickey (id_ed25519)","success":true,"duration_seconds":720})j");
    // A record without a duration still has the key, written as null, so readers can rely on it
    // being there.
    EXPECT_EQ(json::to_json(records[1]),
              R"j({"id":"acc-2","timestamp":"2023-11-14T21:48:20.123Z","kind":"sudo","user":"ubuntu","ip":"local (pts/0)","method":"/usr/bin/systemctl restart nginx","success":true,"duration_seconds":null})j");
    EXPECT_EQ(json::to_json(records[3]),
              R"j({"id":"acc-4","timestamp":"2023-11-14T21:23:20.123Z","kind":"login_failed","user":"root","ip":"198.51.100.23","method":"password","success":false,"duration_seconds":null})j");
    EXPECT_FALSE(records[2].success);
    EXPECT_EQ(records[2].user, "admin");
    // Comparing with a filled optional also fails when the duration is absent, so presence and
    // value are checked at once.
    EXPECT_EQ(records[4].duration_seconds, std::optional<std::uint64_t>(1840));
    EXPECT_EQ(records[5].method, "/usr/bin/apt update");
    EXPECT_EQ(records[5].ip, "local (pts/1)");
    EXPECT_FALSE(records[5].duration_seconds);
}
