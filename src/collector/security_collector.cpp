/*
 * Supplies a fixed sample audit report and a fixed sample access history. Nothing here contacts a
 * server, and the server id does not affect the result. Each method has an overload that reads the
 * clock and passes it on to one that takes the time, so equal times give equal results.
 */
#include "kc/collector/security_collector.hpp"

namespace kc {

SecurityAuditReport SecurityCollector::perform_audit(std::string_view server_id) {
    return perform_audit(server_id, Instant::now());
}

SecurityAuditReport SecurityCollector::perform_audit(std::string_view, Instant now) {
    SecurityAuditReport r;
    // Score and rating are literals, not derived from the checks below: whoever edits a check must
    // adjust them by hand.
    r.score = 88;
    r.rating = std::string("B"); // (a const char* assignment trips a false -Wrestrict in g++ 12)
    // The entries are filled by position, so the order of the strings matters. Only the "warn"
    // entry carries the last two values, an advice and a command; the "pass" entries leave them
    // empty.
    r.checks = {
        {"ssh_root_login", "SSH Direct Root Login", "Direct root login over SSH is disabled (PermitRootLogin no).",
         "pass", std::nullopt, std::nullopt},
        {"ssh_password_auth", "SSH Password Authentication",
         "Password authentication is disabled; only public key authentication is accepted.", "pass", std::nullopt,
         std::nullopt},
        {"firewall_status", "Host Firewall (UFW)", "UFW is active and filtering incoming connections.", "pass",
         std::nullopt, std::nullopt},
        {"ssh_port", "Default SSH Port (22)",
         "SSH daemon is listening on default port 22, receiving automated internet scans.", "warn",
         "Change SSH port to a non-standard port (e.g. 2222) to reduce botnet noise.",
         "sudo sed -i 's/^#*Port 22/Port 2222/' /etc/ssh/sshd_config && sudo ufw allow 2222/tcp && sudo systemctl "
         "reload sshd"},
        {"unattended_upgrades", "Automatic Security Patches",
         "unattended-upgrades is enabled and applying daily security patches.", "pass", std::nullopt, std::nullopt},
    };
    r.listening_ports = {
        {"tcp", 22, "0.0.0.0", "sshd", 842, true},
        {"tcp", 80, "0.0.0.0", "nginx", 1450, true},
        {"tcp", 443, "0.0.0.0", "nginx", 1450, true},
        {"tcp", 5432, "127.0.0.1", "postgres", 1890, false},
        {"tcp", 6379, "127.0.0.1", "redis-server", 2450, false},
    };
    r.failed_services = {};
    r.firewall_active = true;
    r.firewall_rules_count = 6;
    r.recent_failed_attempts = 14;
    r.timestamp = now;
    return r;
}

std::vector<AccessRecord> SecurityCollector::get_access_history_sample(std::string_view server_id) {
    return get_access_history_sample(server_id, Instant::now());
}

std::vector<AccessRecord> SecurityCollector::get_access_history_sample(std::string_view, Instant now) {
    // Moves back by whole seconds and keeps the nanoseconds: ago(720) is twelve minutes before
    // `now`, ago(50400) fourteen hours. The records run from newest to oldest.
    auto ago = [now](std::int64_t secs) { return Instant{now.secs - secs, now.nanos}; };
    return {
        {"acc-1", ago(720), "login_success", "ubuntu", "203.0.113.42", "publickey (id_ed25519)", true, 720},
        {"acc-2", ago(1500), "sudo", "ubuntu", "local (pts/0)", "/usr/bin/systemctl restart nginx", true, std::nullopt},
        {"acc-3", ago(2880), "login_failed", "admin", "198.51.100.23", "password", false, std::nullopt},
        {"acc-4", ago(3000), "login_failed", "root", "198.51.100.23", "password", false, std::nullopt},
        {"acc-5", ago(10800), "login_success", "ubuntu", "203.0.113.42", "publickey (id_ed25519)", true, 1840},
        {"acc-6", ago(50400), "sudo", "ubuntu", "local (pts/1)", "/usr/bin/apt update", true, std::nullopt},
    };
}

} // namespace kc
