#pragma once
// The application's own trust-on-first-use record of SSH host keys (table known_hosts of "data.db"),
// on its own connection behind its own mutex. Host names are compared byte for byte.
#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

#include "kc/protocol/records.hpp"
#include "kc/store/sqlite.hpp"

namespace kc::hostkeys {

using store::Result;
using store::Status;

class KnownHostsStore {
public:
    // The connection must reach a file whose schema the main store has prepared; nothing is set here.
    explicit KnownHostsStore(store::Connection conn) : conn_(std::move(conn)) {}
    KnownHostsStore(const KnownHostsStore&) = delete;
    KnownHostsStore& operator=(const KnownHostsStore&) = delete;

    // Upsert that keeps first_seen; any failure is "Failed to store known host key".
    Status trust_host_key(std::string_view host, std::uint16_t port, std::string_view key_type,
                          std::string_view fingerprint);
    // NewHost (nothing stored), Trusted (last_seen refreshed) or Mismatch; never writes a new key.
    Result<HostKeyVerificationResult> verify_host_key(std::string_view host, std::uint16_t port,
                                                      std::string_view key_type, std::string_view fingerprint);
    // Ordered by host in byte order.
    Result<std::vector<KnownHostEntry>> list_known_hosts();
    // Removing an entry that is not there succeeds.
    Status remove_known_host(std::string_view host, std::uint16_t port);

    // Short names for the callers in the SSH transport.
    Result<HostKeyVerificationResult> verify(std::string_view host, std::uint16_t port, std::string_view key_type,
                                             std::string_view fingerprint) {
        return verify_host_key(host, port, key_type, fingerprint);
    }
    Status trust(std::string_view host, std::uint16_t port, std::string_view key_type, std::string_view fingerprint) {
        return trust_host_key(host, port, key_type, fingerprint);
    }
    Result<std::vector<KnownHostEntry>> list() { return list_known_hosts(); }
    Status remove(std::string_view host, std::uint16_t port) { return remove_known_host(host, port); }

private:
    std::mutex mu_;
    store::Connection conn_;
};

} // namespace kc::hostkeys
