/*
 * Replaces a file as a whole by way of a locked temporary file beside it, with helpers to read,
 * lock and wipe. replace_file writes and syncs the new content under a random name, then renames
 * it over the target, so whoever opens the target gets the old content or the new, not a mixture.
 * remove_stale_temp_files finds leftovers by the same ".tmp-" name pattern and tests the same
 * flock, so the two functions must change together. lock_exclusive is separate: replace_file does
 * not take it, so callers who read, change and replace must hold it themselves.
 */
#include "files.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sys/file.h>
#include "kc/runtime/random.hpp"
#include <sys/stat.h>
#include <unistd.h>

#include "kc/protocol/utf8.hpp"
#include "kc/secrets/vault_testing.hpp"

namespace kc::secrets {
namespace detail {

namespace {
std::mutex hook_mu;
std::function<void()>& hook() {
    static std::function<void()> h;
    return h;
}
} // namespace

// Copies the hook under the lock but runs it after the release, so a hook may itself set another
// hook without deadlock.
void before_rename() {
    std::function<void()> h;
    {
        std::lock_guard lock(hook_mu);
        h = hook();
    }
    if (h) h();
}

void wipe(std::string& s) {
    s.resize(s.capacity()); // reaches bytes left past the end by earlier, longer contents
    // Volatile keeps the compiler from dropping these writes as dead stores.
    volatile char* p = s.data();
    for (std::size_t k = 0; k < s.size(); ++k) p[k] = 0;
    s.clear();
}

std::optional<std::filesystem::path> home_dir() {
    if (auto h = utf8::env_text("HOME")) return std::filesystem::path(*h);
    if (auto h = utf8::env_text("USERPROFILE")) return std::filesystem::path(*h);
    return std::nullopt;
}

bool make_private_dirs(const std::filesystem::path& dir) {
    struct stat st {};
    if (dir.empty()) return true;
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    auto parent = dir.parent_path();
    // Parents come first: for /a/b/c with only /a present, the inner call makes /a/b. The root is
    // its own parent, which the comparison with `dir` catches.
    if (!parent.empty() && parent != dir && !make_private_dirs(parent)) return false;
    // EEXIST means someone else made the entry since the first stat; the last stat then checks
    // that it is a directory.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

ReadState read_whole_file(const std::filesystem::path& path, std::string& out) {
    out.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? ReadState::Missing : ReadState::Failed;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ReadState::Failed;
    }
    // Sized up front so that the buffer is never reallocated (its bytes are wiped by the caller).
    out.reserve(static_cast<std::size_t>(st.st_size) + 1);
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            // `out` still holds what was read before the error, so it needs wiping after Failed
            // too.
            return ReadState::Failed;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ReadState::Ok;
}

std::expected<void, std::string> replace_file(const std::filesystem::path& target, std::string_view bytes) {
    auto os_error = [](int e) { return std::unexpected(std::string(std::strerror(e))); };
    unsigned char rnd[8];
    if (!random_bytes(rnd, sizeof rnd)) return os_error(errno);
    static const char hex[] = "0123456789abcdef";
    std::string suffix;
    for (unsigned char b : rnd) {
        suffix += hex[b >> 4];
        suffix += hex[b & 15];
    }
    auto tmp = target;
    tmp += ".tmp-" + suffix;
    // O_EXCL refuses a name that already exists. The file sits in the target's directory because
    // rename cannot cross file systems.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return os_error(errno);
    // Held until the rename is done: a start-up meanwhile sees the temp file in use and leaves it.
    int failed = ::flock(fd, LOCK_EX) == 0 ? 0 : errno;
    // The umask may have taken bits from the mode given to open; this sets exactly 0600.
    if (!failed && ::fchmod(fd, 0600) != 0) failed = errno;
    std::size_t off = 0;
    while (!failed && off < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = errno;
        else if (n == 0) failed = EIO;
        else off += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // incomplete content.
    if (!failed && ::fsync(fd) != 0) failed = errno;
    if (!failed) {
        before_rename();
        if (::rename(tmp.c_str(), target.c_str()) != 0) failed = errno;
    }
    if (failed) {
        ::unlink(tmp.c_str());
        ::close(fd);
        return os_error(failed);
    }
    ::close(fd);
    // Make the rename itself durable.
    auto dir = target.parent_path();
    // Failure here is not reported, since the target already has its new content.
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

void remove_stale_temp_files(const std::filesystem::path& target) {
    const auto dir = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    const std::string prefix = target.filename().string() + ".tmp-";
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(prefix)) continue;
        // O_NONBLOCK keeps a FIFO with a matching name from blocking the open; O_NOFOLLOW makes a
        // symlink fail and be skipped.
        int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        // A lock we can take means nobody is writing it any more.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlink(it->path().c_str());
        ::close(fd);
    }
}

// Waits without limit for the lock. The caller owns the returned descriptor, and closing it
// releases the lock; the file itself stays.
std::expected<int, std::string> lock_exclusive(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        // Saved first because close may change errno.
        const int e = errno;
        ::close(fd);
        return std::unexpected(std::string(std::strerror(e)));
    }
    return fd;
}

// Puts the error code into errno, where replace_file reads it on failure.
bool random_bytes(unsigned char* out, std::size_t n) {
    auto r = runtime::random_bytes(std::span(out, n));
    if (!r) errno = r.error().value();
    return r.has_value();
}

} // namespace detail

namespace seams {
void set_before_rename_hook(std::function<void()> h) {
    std::lock_guard lock(detail::hook_mu);
    detail::hook() = std::move(h);
}
} // namespace seams

} // namespace kc::secrets
