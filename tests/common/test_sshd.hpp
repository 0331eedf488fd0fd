#pragma once
// The private sshd of scripts/test-sshd, as the tests see it (KC_TEST_SSH_* variables).
#include <cstdlib>
#include <optional>
#include <string>

#include "kc/protocol/records.hpp"

namespace kc::test {

inline std::string sshd_env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The test user with its key login; none when no test sshd runs (the caller skips).
inline std::optional<ServerConfig> test_server(std::string id = "test-server") {
    auto port = sshd_env("KC_TEST_SSH_PORT");
    if (port.empty()) return std::nullopt;
    ServerConfig s;
    s.id = std::move(id);
    s.name = "Test sshd";
    s.host = sshd_env("KC_TEST_SSH_HOST").empty() ? "127.0.0.1" : sshd_env("KC_TEST_SSH_HOST");
    s.port = static_cast<std::uint16_t>(std::stoi(port));
    s.username = sshd_env("KC_TEST_SSH_USER");
    s.auth_type = AuthType::PrivateKey;
    s.key_path = sshd_env("KC_TEST_SSH_KEY");
    return s;
}

} // namespace kc::test

// Skips the calling test when no test sshd runs; otherwise declares `server`.
#define KC_REQUIRE_TEST_SSHD(server)                                                                          \
    auto server##_opt = ::kc::test::test_server();                                                           \
    if (!server##_opt) GTEST_SKIP() << "KC_TEST_SSH_PORT is not set: start scripts/test-sshd (make test does)"; \
    auto server = *server##_opt
