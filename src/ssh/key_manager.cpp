/*
 * Finds the user's default private keys and generates new Ed25519 pairs, both in the ".ssh" folder
 * below the home directory. Discovery takes a key's type and fingerprint from the ".pub" file
 * beside it and reads the private file just to tell whether it is encrypted. Generation finishes
 * both key texts in memory before it creates either key file, then writes the private file, then
 * swaps in the public one. No state is kept between calls, so the folder itself decides what
 * exists, and buffers that held private-key text are wiped after use.
 */
#include "kc/ssh/key_manager.hpp"
#include "kc/protocol/utf8.hpp"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <openssl/crypto.h>
#include "kc/runtime/random.hpp"
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include <fmt/format.h>

namespace kc::ssh {

namespace fs = std::filesystem;

namespace {

// Discovered keys are reported in this order.
constexpr std::array<const char*, 5> kDefaultNames = {"id_ed25519", "id_rsa", "id_ecdsa", "id_dsa", "identity"};
// Key files are small; anything larger is not a key and is not read whole.
constexpr std::size_t kMaxKeyFile = 1 << 20;

std::string os_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Reads a regular file whole; none for anything else (a directory, a FIFO that would block, a huge file).
std::optional<std::string> read_small_file(const fs::path& p) {
    // O_NONBLOCK makes opening a FIFO without a writer return at once; the regular-file test below
    // then turns it away.
    int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st{};
    std::optional<std::string> out;
    // The checks use the open descriptor, not the path, so they apply to the very file that is
    // read.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= kMaxKeyFile) {
        std::string text;
        char buf[8192];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) { text.clear(); break; }
            // The result is set only at end of file, so a read error or an oversized file gives
            // none, not a partial text.
            if (n == 0) { out = std::move(text); break; }
            text.append(buf, static_cast<std::size_t>(n));
            // Checked again because the file can grow after fstat reported its size.
            if (text.size() > kMaxKeyFile) break;
        }
        OPENSSL_cleanse(buf, sizeof buf);
    }
    ::close(fd);
    return out;
}

// A link whose target is gone counts as absent here, as does a path that stat cannot reach.
bool exists_following_links(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0;
}

// The path as the front end reads it in an error text: quoted, with quotes and backslashes escaped.
std::string quoted_path(const std::string& path) {
    // For example, a"b becomes "a\"b" with the outer quotes included.
    std::string q = "\"";
    for (char c : path) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    return q + '"';
}

bool write_all(int fd, std::string_view data) {
    // write may take fewer bytes than offered, so the rest is offered again until nothing is left.
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

std::optional<fs::path> SshKeyManager::get_default_ssh_dir() {
    auto home = utf8::env_text("HOME");
    if (!home) home = utf8::env_text("USERPROFILE");
    if (!home) return std::nullopt;
    return fs::path(*home) / ".ssh";
}

std::vector<DiscoveredKey> SshKeyManager::discover_keys() {
    std::vector<DiscoveredKey> keys;
    auto dir = get_default_ssh_dir();
    if (!dir || !exists_following_links(*dir)) return keys;
    for (const char* name : kDefaultNames) {
        fs::path priv = *dir / name;
        fs::path pub = *dir / (std::string(name) + ".pub");
        // The private file decides: a ".pub" file without its partner is not listed.
        if (!exists_following_links(priv)) continue;

        // "Private Key" and "Unknown" stay in place when the public file is absent, unreadable,
        // not UTF-8 or does not parse; the key is listed all the same.
        DiscoveredKey k{name, utf8::lossy(priv.native()), "Private Key", "Unknown", false};
        if (auto text = read_small_file(pub); text && is_valid_utf8(*text)) {
            if (auto info = parse_public_key_line(*text)) {
                k.key_type = std::move(info->key_type);
                k.fingerprint = std::move(info->fingerprint);
            }
        }
        if (auto text = read_small_file(priv)) {
            // Stays false as well when the private file could not be read.
            k.has_passphrase = is_valid_utf8(*text) && private_key_text_is_encrypted(*text);
            OPENSSL_cleanse(text->data(), text->size());
        }
        keys.push_back(std::move(k));
    }
    return keys;
}

std::expected<std::pair<DiscoveredKey, std::string>, std::string>
SshKeyManager::generate_key_pair(std::string_view filename, std::string_view comment,
                                 std::optional<std::string_view> passphrase) {
    auto dir = get_default_ssh_dir();
    if (!dir) return std::unexpected(std::string("Could not determine home directory"));

    // The name is joined to the folder, so a slash would lead elsewhere and a NUL would cut the
    // path short at the system call. The explicit length 2 keeps the NUL in the searched set.
    if (filename.empty() || filename == "." || filename == ".." ||
        filename.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
        return std::unexpected(
            fmt::format("Invalid key file name \"{}\": use a plain file name without \"/\"", utf8::lossy(filename)));

    if (!exists_following_links(*dir)) {
        std::error_code ec;
        fs::create_directories(*dir, ec);
        if (ec) return std::unexpected(ec.message());
        // Applies to a folder created just now; one that already existed keeps its mode.
        if (::chmod(dir->c_str(), 0700) != 0) return std::unexpected(os_text(errno));
    }

    const fs::path priv = *dir / std::string(filename);
    const fs::path pub = *dir / (std::string(filename) + ".pub");
    const std::string priv_text = utf8::lossy(priv.native());
    const std::string exists_error = "Key file already exists at " + quoted_path(priv_text);
    struct stat st{};
    // lstat sees the link itself, so even a dangling link counts as an existing key. This early
    // test saves the work of generating; the exclusive open further down settles a race with
    // another creator.
    if (::lstat(priv.c_str(), &st) == 0) return std::unexpected(exists_error);

    ssh_key raw = nullptr;
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &raw) != SSH_OK || !raw)
        return std::unexpected(std::string("Ed25519 key generation failed"));
    std::unique_ptr<ssh_key_struct, decltype(&ssh_key_free)> key(raw, ssh_key_free);

    // The library writes the OpenSSH private-key text (empty comment, random check number); a passphrase
    // key is then encrypted by our own step, for the cipher the library would not choose.
    char* written = nullptr;
    if (ssh_pki_export_privkey_base64(key.get(), nullptr, nullptr, nullptr, &written) != SSH_OK || !written)
        return std::unexpected(std::string("The key library could not write the private key"));
    std::expected<std::string, std::string> text = std::string(written);
    OPENSSL_cleanse(written, std::strlen(written));
    ssh_string_free_char(written);
    if (passphrase && !passphrase->empty()) {
        // The result goes into its own variable because the call reads from `text`. The plain text
        // is then wiped whether or not encryption succeeded, before the encrypted text or the
        // error replaces it.
        auto encrypted = encrypt_openssh_private_key(*text, *passphrase);
        OPENSSL_cleanse(text->data(), text->size());
        text = std::move(encrypted);
    }
    if (!text) return std::unexpected(text.error());

    char* public_b64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key.get(), &public_b64) != SSH_OK || !public_b64) {
        OPENSSL_cleanse(text->data(), text->size());
        return std::unexpected(std::string("The key library could not write the public key"));
    }
    // The comment goes into the public line alone; the private text carries none.
    const std::string line = "ssh-ed25519 " + std::string(public_b64) + " " + std::string(comment) + "\n";
    ssh_string_free_char(public_b64);
    auto fingerprint = sha256_fingerprint(key.get());
    key.reset();
    if (!fingerprint) {
        OPENSSL_cleanse(text->data(), text->size());
        return std::unexpected(std::string("The key library could not hash the public key"));
    }

    // Created new with 0600, so the private key is never readable by others, even for a moment.
    int fd = ::open(priv.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // errno is saved first, since later calls may change it.
        int err = errno;
        OPENSSL_cleanse(text->data(), text->size());
        return std::unexpected(err == EEXIST ? exists_error : os_text(err));
    }
    bool wrote = write_all(fd, *text);
    int err = errno;
    OPENSSL_cleanse(text->data(), text->size());
    if (!wrote || ::fsync(fd) != 0) {
        // When the write succeeded, it was fsync that failed, so its errno replaces the one saved
        // earlier.
        if (wrote) err = errno;
        ::close(fd);
        return std::unexpected(os_text(err));
    }
    // close can still report a delayed write error, so its result counts.
    if (::close(fd) != 0) return std::unexpected(os_text(errno));

    // Replace the public file as a whole: write a new file beside it, then rename it over the old one.
    fs::path tmp = *dir / (std::string(filename) + ".pub.tmp");
    int pfd = -1;
    for (int attempt = 0; attempt < 8 && pfd < 0; ++attempt) {
        std::uint8_t r[6];
        if (auto got = runtime::random_bytes(r); !got)
            return std::unexpected("Could not read random bytes: " + got.error().message());
        // With the name id_ed25519 and the bytes 0a 1b 2c 3d 4e 5f this gives
        // ".id_ed25519.pub.0a1b2c3d4e5f". It lies in the same folder because rename cannot cross
        // file systems.
        tmp = *dir / fmt::format(".{}.pub.{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}", std::string(filename), r[0], r[1],
                                 r[2], r[3], r[4], r[5]);
        pfd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        // Only a name already taken leads to another try, eight in all; other errors end the call.
        if (pfd < 0 && errno != EEXIST) return std::unexpected(os_text(errno));
    }
    if (pfd < 0) return std::unexpected(os_text(EEXIST));
    // The umask may have narrowed the mode given to open, so fchmod sets 0644 outright.
    if (!write_all(pfd, line) || ::fchmod(pfd, 0644) != 0) {
        err = errno;
        ::close(pfd);
        ::unlink(tmp.c_str());
        return std::unexpected(os_text(err));
    }
    // The rename runs only after a successful close; if either fails, the temporary file is
    // removed and an earlier public file stays as it was.
    if (::close(pfd) != 0 || ::rename(tmp.c_str(), pub.c_str()) != 0) {
        err = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(os_text(err));
    }

    // The same condition that chose encryption above: an empty passphrase counts as none.
    const bool protected_key = passphrase && !passphrase->empty();
    return std::pair{DiscoveredKey{std::string(filename), priv_text, "ssh-ed25519", std::move(*fingerprint), protected_key}, line};
}

} // namespace kc::ssh
