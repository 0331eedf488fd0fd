#pragma once
// A fresh directory per test, removed afterwards with the ssh processes started inside it.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "leftovers.hpp"

namespace kc::test {

struct TempDir {
    std::filesystem::path path;
    // `base` "/tmp" keeps a socket address inside the directory short whatever TMPDIR is.
    explicit TempDir(const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
        std::string tmpl = (base / "kc-test-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        end_ssh_started_in(path.string());
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

} // namespace kc::test
