#include "kc/secrets/vault.hpp"

#include <fmt/format.h>
#include <mutex>
#include <unistd.h>

#include "files.hpp"
#include "kc/protocol/json.hpp"
#include "kc/protocol/json_writer.hpp"
#include "kc/protocol/utf8.hpp"
#include "kc/secrets/credential_store.hpp"
#include "kc/secrets/vault_key.hpp"
#include "kc/secrets/vault_testing.hpp"

namespace kc::secrets {

namespace {

// MEMORY_VAULT: every secret found or stored in this run.
struct MemoryVault {
    std::mutex mu;
    SecretMap map;
};
MemoryVault& memory_vault() {
    static MemoryVault v;
    return v;
}

// Held for each read of the vault file and for the whole read-change-write of a store or delete: a mutex for
// this process's threads, and an flock on "vault.dat.lock" beside the file for other processes (without a
// session bus every launch is an instance of its own, and kc-call is another).
class VaultFileLock {
public:
    VaultFileLock() : guard_(mutex()) {
        auto path = SecretsVault::vault_file_path();
        if (!path) return; // no file, so no other process to keep out
        lock_path_ = *path;
        lock_path_ += ".lock";
        auto fd = detail::lock_exclusive(lock_path_);
        if (fd) fd_ = *fd;
        else error_ = fd.error();
    }
    ~VaultFileLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    VaultFileLock(const VaultFileLock&) = delete;
    VaultFileLock& operator=(const VaultFileLock&) = delete;

    // Why other processes could not be kept out; empty when they are.
    const std::string& error() const { return error_; }
    const std::filesystem::path& path() const { return lock_path_; }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    std::lock_guard<std::mutex> guard_;
    std::filesystem::path lock_path_;
    int fd_ = -1;
    std::string error_;
};

std::optional<SecretString> cache_find(std::string_view ref) {
    auto& v = memory_vault();
    std::lock_guard lock(v.mu);
    auto it = v.map.find(std::string(ref));
    if (it == v.map.end()) return std::nullopt;
    return it->second;
}

void cache_put(std::string_view ref, const SecretString& secret) {
    auto& v = memory_vault();
    std::lock_guard lock(v.mu);
    v.map[std::string(ref)] = secret; // the replaced value is wiped by the assignment
}

void cache_erase(std::string_view ref) {
    auto& v = memory_vault();
    std::lock_guard lock(v.mu);
    v.map.erase(std::string(ref));
}

void wipe_strings(json::Value& v) {
    detail::wipe(v.s);
    for (auto& item : v.items) wipe_strings(item);
    for (auto& [k, m] : v.members) wipe_strings(m);
}

enum class DiskState { Ok, Missing, Unreadable, NoPlace };
struct DiskVault {
    DiskState state = DiskState::NoPlace;
    SecretMap map;
};

// Tells a missing file (safe to create) from one that exists but does not decode (never overwritten).
DiskVault load_disk_vault() {
    DiskVault out;
    auto path = SecretsVault::vault_file_path();
    if (!path) return out;
    std::string bytes;
    switch (detail::read_whole_file(*path, bytes)) {
    case detail::ReadState::Missing: out.state = DiskState::Missing; return out;
    case detail::ReadState::Failed: detail::wipe(bytes); out.state = DiskState::Unreadable; return out;
    case detail::ReadState::Ok: break;
    }
    out.state = DiskState::Unreadable;
    auto key = installation_vault_key(false);
    if (!key) {
        detail::wipe(bytes);
        return out;
    }
    scramble(bytes, key->expose());
    if (!utf8::valid(bytes)) {
        detail::wipe(bytes);
        return out;
    }
    auto parsed = json::parse(bytes);
    detail::wipe(bytes);
    if (!parsed) return out;
    json::Value& v = *parsed;
    bool all_strings = v.is_object();
    for (const auto& [k, m] : v.members) all_strings = all_strings && m.type == json::Value::Type::String;
    if (all_strings) {
        for (auto& [k, m] : v.members) out.map[k] = SecretString(std::string(m.s)); // a repeated key: the last wins
        out.state = DiskState::Ok;
    }
    wipe_strings(v);
    return out;
}

std::string serialize(const SecretMap& map) {
    std::size_t cap = 2;
    for (const auto& [k, v] : map) cap += 6 * (k.size() + v.size()) + 6;
    std::string out;
    out.reserve(cap); // never reallocated, so no copy of a secret is left behind in freed memory
    out += '{';
    bool first = true;
    for (const auto& [k, v] : map) {
        if (!first) out += ',';
        first = false;
        json::append_escaped(out, k);
        out += ':';
        json::append_escaped(out, v.expose());
    }
    out += '}';
    return out;
}

// Read, change and write under the file lock; a file that exists but does not decode is left as it is.
template <class Change> std::expected<void, std::string> change_disk_vault(Change change) {
    VaultFileLock lock;
    if (!lock.error().empty()) // a change made without it could be lost to another process's
        return std::unexpected(fmt::format("the vault's lock file {} cannot be taken: {}", lock.path().string(),
                                           lock.error()));
    DiskVault disk = load_disk_vault();
    switch (disk.state) {
    case DiskState::NoPlace:
        return std::unexpected(std::string("neither HOME nor USERPROFILE names a home folder for the vault file"));
    case DiskState::Unreadable:
        return std::unexpected(fmt::format("the vault file {} cannot be read with this installation's key and "
                                           "was left as it is",
                                           SecretsVault::vault_file_path().value_or("vault.dat").string()));
    case DiskState::Ok:
    case DiskState::Missing: break;
    }
    change(disk.map);
    return SecretsVault::write_disk_vault(disk.map);
}

} // namespace

std::optional<std::filesystem::path> SecretsVault::vault_file_path() {
    auto home = detail::home_dir();
    if (!home) return std::nullopt;
    auto dir = *home / ".velmora";
    detail::make_private_dirs(dir); // a failure shows up when the file is read or written
    return dir / "vault.dat";
}

SecretMap SecretsVault::read_disk_vault() {
    DiskVault d = load_disk_vault();
    return std::move(d.map);
}

std::expected<void, std::string> SecretsVault::write_disk_vault(const SecretMap& map) {
    auto path = vault_file_path();
    if (!path) return std::unexpected(std::string("no home folder for the vault file"));
    auto key = installation_vault_key(true);
    if (!key) return std::unexpected(std::string("the installation's vault key could not be read or created"));
    std::string bytes = serialize(map);
    scramble(bytes, key->expose());
    auto written = detail::replace_file(*path, bytes);
    detail::wipe(bytes);
    if (!written) return std::unexpected(fmt::format("writing {} failed: {}", path->string(), written.error()));
    return {};
}

void SecretsVault::remove_stale_temp_files() {
    auto path = vault_file_path();
    if (!path) return;
    VaultFileLock lock;
    detail::remove_stale_temp_files(*path);
}

std::optional<SecretString> SecretsVault::get_secret(std::string_view ref) {
    if (auto hit = cache_find(ref)) return hit;

    if (auto entry = credential_store().make_entry(kCredentialService, ref)) {
        if (auto pw = entry->get_password()) {
            cache_put(ref, *pw);
            return pw;
        }
    }

    SecretMap disk;
    {
        VaultFileLock lock; // without it the read still sees a whole file: writes replace it by a rename
        disk = read_disk_vault();
    }
    auto it = disk.find(std::string(ref));
    if (it == disk.end()) return std::nullopt;
    cache_put(ref, it->second);
    return std::move(it->second);
}

bool SecretsVault::has_secret(std::string_view ref) {
    auto found = get_secret(ref);
    if (!found) return false;
    found->wipe();
    return true;
}

std::expected<void, std::string> SecretsVault::store_secret(std::string_view ref, const SecretString& secret,
                                                           IfNotSaved if_not_saved) {
    cache_put(ref, secret);
    auto saved = change_disk_vault([&](SecretMap& map) { map[std::string(ref)] = secret; });
    if (auto entry = credential_store().make_entry(kCredentialService, ref)) entry->set_password(secret);
    if (saved) return {};
    if (if_not_saved == IfNotSaved::Forget) cache_erase(ref);
    return std::unexpected("The secret could not be saved: " + saved.error() + ".");
}

std::expected<void, std::string> SecretsVault::delete_secret(std::string_view ref) {
    cache_erase(ref);
    auto removed = change_disk_vault([&](SecretMap& map) { map.erase(std::string(ref)); });
    if (auto entry = credential_store().make_entry(kCredentialService, ref)) entry->delete_credential();
    if (removed) return {};
    return std::unexpected("The secret could not be deleted and stays saved: " + removed.error() + ".");
}

void seams::forget_cached_secrets() {
    auto& v = memory_vault();
    std::lock_guard lock(v.mu);
    v.map.clear();
}

} // namespace kc::secrets
