// The vault file as it lies on disk (scrambled with the installation's key, then JSON): a file that is
// not an object of texts reads as nothing, one that is reads as exactly its entries (a repeated key: the
// last wins). The input is the text before scrambling, so that the seeds are plain vault contents.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "fuzz_check.hpp"
#include "kc/secrets/vault.hpp"
#include "kc/secrets/vault_key.hpp"

namespace {

using kc::fuzz::require;
using kc::secrets::SecretsVault;

constexpr const char* kKey = "Fz0123456789abcdefghijklmnopqrs"; // 31 letters and digits

struct Home {
    std::filesystem::path dir;
    std::filesystem::path file;
    Home() {
        // In memory where there is a tmpfs: ext4 flushes a file truncated and rewritten at each close.
        std::string tmpl = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm/kc-fuzz-vault-XXXXXX" : "/tmp/kc-fuzz-vault-XXXXXX";
        require(::mkdtemp(tmpl.data()) != nullptr, "no temp folder");
        dir = tmpl;
        ::setenv("HOME", tmpl.c_str(), 1);
        ::setenv(kc::secrets::kVaultKeyEnv.data(), kKey, 1);
        auto path = SecretsVault::vault_file_path();
        require(path.has_value(), "no vault file path");
        file = *path;
    }
    ~Home() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Home home;
    std::string bytes(kc::fuzz::text_of(data, size));
    kc::secrets::scramble(bytes, kKey);
    {
        std::FILE* out = std::fopen(home.file.c_str(), "wb");
        require(out != nullptr, "the vault file cannot be written");
        require(std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size(), "the vault file was not written");
        std::fclose(out);
    }
    const kc::secrets::SecretMap read = SecretsVault::read_disk_vault();

    std::map<std::string, std::string> want;
    auto v = kc::json::parse(kc::fuzz::text_of(data, size));
    bool texts = v && v->is_object();
    if (texts)
        for (const auto& [key, member] : v->members) texts = texts && member.type == kc::json::Value::Type::String;
    if (texts)
        for (const auto& [key, member] : v->members) want[key] = member.s;
    require(read.size() == want.size(), "the vault read other entries than the file holds");
    for (const auto& [key, secret] : read) {
        auto it = want.find(key);
        require(it != want.end() && it->second == secret.expose(), "the vault read another secret than the file holds");
    }
    return 0;
}
