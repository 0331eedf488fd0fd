/*
 * Finds or creates the installation's key and applies it to the vault's bytes. The environment
 * override comes first, then the key file; a new key is generated only when that file is missing
 * and the caller allows it. Every source passes the same check of length and alphabet, and a
 * malformed key ends the lookup with none instead of falling through to the next source. The vault
 * reads with `create` false and writes with it true, so looking up a secret makes no key.
 */
#include "kc/secrets/vault_key.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files.hpp"
#include "kc/protocol/utf8.hpp"

namespace kc::secrets {

namespace {

bool valid_key(std::string_view k) {
    if (k.size() != kVaultKeyLength) return false;
    for (char c : k)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// The key file holds the key and at most a line ending after it. Wipes `bytes`.
std::optional<SecretString> parse_key_file(std::string& bytes) {
    std::string_view k(bytes);
    if (k.ends_with("\r\n")) k.remove_suffix(2);
    else if (k.ends_with('\n')) k.remove_suffix(1);
    std::optional<SecretString> key;
    if (valid_key(k)) key.emplace(std::string(k));
    detail::wipe(bytes);
    return key;
}

std::optional<SecretString> generate_key_file(const std::filesystem::path& path) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string line;
    // Room for the 31 characters and the line ending, so appending never reallocates and leaves
    // part of the key in freed memory.
    line.reserve(kVaultKeyLength + 1);
    while (line.size() < kVaultKeyLength) {
        unsigned char rnd[64];
        if (!detail::random_bytes(rnd, sizeof rnd)) return std::nullopt;
        // Byte 247 gives index 61, the final '9'; byte 248 would start again at 'A' and is
        // skipped.
        for (unsigned char b : rnd) {
            // 248 = 4 * 62: rejecting the rest keeps every character equally likely.
            if (b < 248 && line.size() < kVaultKeyLength) line += alphabet[b % 62];
        }
    }
    line += '\n';

    // Written aside and linked into place, so a concurrent first use never sees a half-written key and
    // never replaces a key that another process made first.
    unsigned char rnd[8];
    if (!detail::random_bytes(rnd, sizeof rnd)) return std::nullopt;
    auto tmp = path;
    tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(rnd[0] | rnd[1] << 8 | rnd[2] << 16);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        detail::wipe(line);
        return std::nullopt;
    }
    // The umask can clear bits of the mode given to open, so fchmod sets it exactly. The sync
    // comes before the link, so the final name is not given to unsynced content.
    bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
              ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    // Unlike a rename, link fails with EEXIST when the name is taken.
    int rc = ok ? ::link(tmp.c_str(), path.c_str()) : -1;
    // Saved now because the unlink below may change errno.
    int link_errno = errno;
    ::unlink(tmp.c_str());
    if (rc == 0) return parse_key_file(line);
    detail::wipe(line);
    if (!ok || link_errno != EEXIST) return std::nullopt;
    std::string bytes; // another process won the race: use its key
    if (detail::read_whole_file(path, bytes) != detail::ReadState::Ok) return std::nullopt;
    return parse_key_file(bytes);
}

} // namespace

std::optional<std::filesystem::path> vault_key_file_path() {
    std::filesystem::path base;
    if (auto x = utf8::env_text("XDG_CONFIG_HOME"); x && !x->empty() && x->front() == '/') {
        base = *x;
    } else {
        auto home = detail::home_dir();
        if (!home) return std::nullopt;
        base = *home / ".config";
    }
    return base / "com.velmora.desktop" / "vault.key";
}

std::optional<SecretString> installation_vault_key(bool create) {
    if (const char* env = std::getenv(std::string(kVaultKeyEnv).c_str())) {
        // A variable that is set but empty has length 0 and so also gives none.
        if (!valid_key(env)) return std::nullopt;
        return SecretString(std::string(env));
    }
    auto path = vault_key_file_path();
    if (!path) return std::nullopt;
    std::string bytes;
    switch (detail::read_whole_file(*path, bytes)) {
    case detail::ReadState::Ok: return parse_key_file(bytes);
    // A key file that exists but cannot be read is not replaced: a new key could not decode the
    // existing vault.
    case detail::ReadState::Failed: detail::wipe(bytes); return std::nullopt;
    case detail::ReadState::Missing: break;
    }
    if (!create || !detail::make_private_dirs(path->parent_path())) return std::nullopt;
    return generate_key_file(*path);
}

void scramble(std::string& bytes, std::string_view key) {
    // Guards the remainder by the key length below against division by zero.
    if (key.empty()) return;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The mask keeps the product small without changing its low byte: i = 2 gives 334, stored
        // as 78, and i = 256 gives 0 again.
        auto pos = static_cast<unsigned char>((i & 0xFF) * kPositionMultiplier);
        bytes[i] = static_cast<char>(static_cast<unsigned char>(bytes[i]) ^
                                     static_cast<unsigned char>(key[i % key.size()]) ^ pos);
    }
}

} // namespace kc::secrets
