// Every test here runs with a HOME and config directory of its own: secret lookups may create the vault's
// directory, and nothing of the user's is touched.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "leftovers.hpp"

namespace {

class PrivateHome : public ::testing::Environment {
public:
    void SetUp() override {
        std::string t = (std::filesystem::temp_directory_path() / "kc-ssh-home-XXXXXX").string();
        dir_ = mkdtemp(t.data());
        setenv("HOME", (dir_ / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        std::filesystem::create_directories(dir_ / "home");
    }
    void TearDown() override {
        // The masters these tests started carry this HOME.
        kc::test::end_ssh_started_in(dir_.string());
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

private:
    std::filesystem::path dir_;
};

[[maybe_unused]] auto* const registered = ::testing::AddGlobalTestEnvironment(new PrivateHome);

} // namespace
