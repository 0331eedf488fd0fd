/*
 * Decides what a window's page may do: whether a plugin command is granted, and which file paths a
 * request may reach. A file request is checked as text, then against the scope by where its text
 * leads, and last walked component by component with links followed. The walk asks for permission
 * by name before it looks at each place on disk, so a refused place is not probed.
 * canonical_request runs the same walk without that limit. Failures come back as text, and the
 * optional `reached` tells where a request was stopped.
 */
#include "kc/shell/grant.hpp"

#include <climits>
#include <cstdlib>
#include <deque>
#include <functional>
#include <optional>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "kc/secrets/vault.hpp"
#include "kc/secrets/vault_key.hpp"

namespace kc::shell {

namespace fs = std::filesystem;

// Matches the whole text: '?' takes one character, '*' any run, even an empty one. On a mismatch
// the last star takes one character more and matching resumes behind it. For "a*c" on "abbc" the
// star first takes nothing, then "b", then "bb", after which "c" fits. Earlier stars need no
// retry, so no recursion is needed.
bool glob_match(std::string_view p, std::string_view t) {
    std::size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
    while (ti < t.size()) {
        if (pi < p.size() && (p[pi] == '?' || p[pi] == t[ti])) {
            ++pi;
            ++ti;
        } else if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = ti;
        } else if (star != std::string_view::npos) {
            pi = star + 1;
            ti = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

std::expected<void, std::string> resolve_access(const Config& config, std::string_view command,
                                                std::string_view label, bool local_origin) {
    // The grant speaks about plugin commands alone; other commands pass here unchecked.
    if (!is_plugin_command(command)) return {};
    // Tested before the allow list, so a command named in both is denied.
    if (config.denied.contains(command))
        return std::unexpected("Command " + std::string(command) + " is denied by the grant");
    // All three must hold: the command is listed, the label fits the window pattern, and the
    // origin is local if the entry asks for that.
    bool allowed = config.allowed.contains(command) && glob_match(config.grant_entry.window_pattern, label) &&
                   (local_origin || !config.grant_entry.local_origin);
    if (!allowed)
        return std::unexpected("Command " + std::string(command) + " is not allowed by the grant of window `" +
                               std::string(label) + "`");
    return {};
}

namespace {
fs::path env_dir(const char* var, const char* home_suffix) {
    // A relative value counts as unset, and the fallback is below HOME. If neither is absolute the
    // result is empty, which callers must read as "no such directory".
    if (const char* v = std::getenv(var); v && *v == '/') return v;
    if (const char* h = std::getenv("HOME"); h && *h == '/') return fs::path(h) / home_suffix;
    return {};
}
// An empty base stays empty; joining the identifier to it would give a path relative to the
// working directory.
fs::path with_id(const fs::path& base) { return base.empty() ? base : base / std::string(kIdentifier); }
} // namespace

fs::path app_data_dir() { return with_id(env_dir("XDG_DATA_HOME", ".local/share")); }

ScopeDirs default_scope_dirs() {
    ScopeDirs d;
    d.app_config = with_id(env_dir("XDG_CONFIG_HOME", ".config"));
    d.app_data = app_data_dir();
    d.app_local_data = d.app_data;
    d.app_cache = with_id(env_dir("XDG_CACHE_HOME", ".cache"));
    // The same guard: without a data directory there is no log directory, not a relative "logs".
    d.app_log = d.app_data.empty() ? fs::path{} : d.app_data / "logs";
    return d;
}

namespace {
// Refusals on the path's text alone, before any look at the disk.
std::optional<std::string> refused_text(std::string_view path) {
    if (path.empty() || path.front() != '/') return "path must be absolute: " + std::string(path);
    // System calls stop reading at a NUL, so the path checked and the path opened would differ.
    if (path.find('\0') != std::string_view::npos) return "path contains a NUL byte";
    // PATH_MAX counts the closing NUL, so the longest path accepted has PATH_MAX - 1 bytes.
    if (path.size() >= PATH_MAX) return too_long_text(path.size());
    return std::nullopt;
}

// The walk of canonical_request; `passable`, when given, says which places the walk may reach at all.
std::expected<fs::path, std::string> resolve(std::string_view path, fs::path* reached,
                                             const std::function<bool(const fs::path&)>& passable) {
    if (auto refused = refused_text(path)) return std::unexpected(std::move(*refused));
    auto fail = [&](int err, const std::string& at) {
        // Set only once the walk has begun. A refusal on the text leaves it untouched, which lets
        // a caller tell the two apart.
        if (reached) *reached = at;
        return std::unexpected("cannot resolve path " + std::string(path) + ": " +
                               std::error_code(err, std::generic_category()).message());
    };
    // Resolved as the kernel would, one component at a time, every link followed. A tail that does not
    // exist yet is taken as written, but never with ".." in it: that ".." would climb out of whatever
    // the missing part turns out to be, and no text rule can tell where it lands.
    std::deque<std::string> todo;
    // Splits at slashes, drops empty parts and puts the rest ahead of what is still to do. With
    // "c" waiting, a link to "a//b" makes the list a, b, c.
    auto push_front_parts = [&](std::string_view text) {
        std::vector<std::string> parts;
        for (std::size_t k = 0; k <= text.size();) {
            std::size_t slash = text.find('/', k);
            if (slash == std::string_view::npos) slash = text.size();
            if (slash > k) parts.emplace_back(text.substr(k, slash - k));
            k = slash + 1;
        }
        todo.insert(todo.begin(), parts.begin(), parts.end());
    };
    push_front_parts(path);
    // Holds the resolved path so far; links already followed are no longer in it.
    std::string out = "/";
    // Once one component is absent, the later ones are appended without a look at the disk.
    bool missing = false;
    int links = 0;
    auto join = [](const std::string& dir, const std::string& name) { return dir == "/" ? "/" + name : dir + "/" + name; };
    while (!todo.empty()) {
        std::string part = std::move(todo.front());
        todo.pop_front();
        if (part == ".") continue;
        if (part == "..") {
            if (missing) return fail(ENOENT, out);
            // Since `out` has its links resolved, this is the real parent, not the one the text
            // suggests. The parent of "/" is "/" again.
            out = fs::path(out).parent_path().string();
            if (passable && !passable(out)) return fail(EACCES, out);
            continue;
        }
        std::string next = join(out, part);
        if (next.size() >= PATH_MAX) return fail(ENAMETOOLONG, next);
        // Decided on the name alone: whether it exists is never looked at.
        if (passable && !passable(next)) return fail(EACCES, next);
        if (missing) {
            out = std::move(next);
            continue;
        }
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0) {
            // Only plain absence lets the walk go on; a lack of permission, for one, ends it.
            if (errno != ENOENT) return fail(errno, next);
            missing = true;
            out = std::move(next);
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            // Ends circles such as a link to itself; the 41st link fails.
            if (++links > 40) return fail(ELOOP, next);
            std::string target(PATH_MAX, '\0');
            ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
            if (n < 0) return fail(errno, next);
            // readlink does not report a cut target, so a completely filled buffer is taken as too
            // long.
            if (static_cast<std::size_t>(n) >= target.size()) return fail(ENAMETOOLONG, next);
            target.resize(static_cast<std::size_t>(n));
            // A relative target goes on from the directory holding the link, which `out` still
            // names; an absolute one starts over at the root.
            if (target.starts_with('/')) out = "/";
            push_front_parts(target);
            continue;
        }
        // Parts remain, so this one has to be a directory.
        if (!todo.empty() && !S_ISDIR(st.st_mode)) return fail(ENOTDIR, next);
        out = std::move(next);
    }
    return fs::path(out);
}
} // namespace

std::expected<fs::path, std::string> canonical_request(std::string_view path, fs::path* reached) {
    return resolve(path, reached, {});
}

std::string too_long_text(std::size_t bytes) {
    return "path is too long: " + std::to_string(bytes) + " bytes, the system takes at most " +
           std::to_string(PATH_MAX - 1);
}

std::vector<fs::path> private_files(const fs::path& data_dir) {
    std::vector<fs::path> out;
    // The database together with the side files SQLite keeps next to it, which can hold the same
    // data.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) out.push_back(data_dir / ("data.db" + std::string(suffix)));
    if (auto key = secrets::vault_key_file_path()) out.push_back(*key);
    if (auto vault = secrets::SecretsVault::vault_file_path()) out.push_back(*vault);
    return out;
}

namespace {
// A scope directory in canonical form (it may itself sit behind a symbolic link).
fs::path canonical_dir(const fs::path& d) {
    if (d.empty()) return d;
    std::error_code ec;
    // Resolves the part that exists and normalizes the rest, so a directory not created yet still
    // gets a usable form.
    fs::path c = fs::weakly_canonical(d, ec);
    return ec ? d.lexically_normal() : c;
}

// Compares whole components, so "/a/bc" is not within "/a/b". The directory itself does not count
// as within.
bool is_within(const fs::path& dir, const fs::path& p) {
    auto d = dir.begin(), x = p.begin();
    for (; d != dir.end(); ++d, ++x) {
        if (d->empty()) continue; // trailing separator
        if (x == p.end() || *d != *x) return false;
    }
    return x != p.end() && !x->empty();
}

// A scope directory as the page may write it: a link on the way to it is not followed.
fs::path written_dir(const fs::path& d) {
    fs::path p = d.lexically_normal();
    // Normalizing keeps a final slash as an empty last component; "/a/b/" becomes "/a/b" here so
    // that comparisons hold.
    if (p.has_parent_path() && p.filename().empty()) p = p.parent_path();
    return p;
}

// The directory behind a pattern's variable (canonical, or as written) and what follows the variable.
std::optional<std::pair<fs::path, std::string_view>> pattern_dir(const std::string& pattern, const ScopeDirs& dirs,
                                                                bool canonical) {
    static constexpr std::pair<std::string_view, fs::path ScopeDirs::*> vars[] = {
        {"$APPCONFIG", &ScopeDirs::app_config}, {"$APPDATA", &ScopeDirs::app_data},
        {"$APPLOCALDATA", &ScopeDirs::app_local_data}, {"$APPCACHE", &ScopeDirs::app_cache},
        {"$APPLOG", &ScopeDirs::app_log},
    };
    for (const auto& [name, member] : vars) {
        if (!std::string_view(pattern).starts_with(name)) continue;
        fs::path dir = canonical ? canonical_dir(dirs.*member) : written_dir(dirs.*member);
        // An unknown directory makes the pattern match nothing.
        if (dir.empty()) return std::nullopt;
        return std::pair{std::move(dir), std::string_view(pattern).substr(name.size())};
    }
    return std::nullopt;
}

bool matches(const std::string& pattern, const ScopeDirs& dirs, const fs::path& p, bool canonical = true) {
    auto pd = pattern_dir(pattern, dirs, canonical);
    if (!pd) return false;
    if (pd->second.empty()) return p == pd->first;
    if (pd->second == "/**") return is_within(pd->first, p);
    return false;
}

bool in_scope(const Config& config, const ScopeDirs& dirs, const fs::path& p, bool canonical) {
    // Denials come first and win; a path that no pattern mentions is outside.
    for (const auto& d : config.fs_scope_deny)
        if (matches(d, dirs, p, canonical)) return false;
    for (const auto& a : config.fs_scope_allow)
        if (matches(a, dirs, p, canonical)) return true;
    return false;
}

// Whether `p` is `dir` or a directory above it.
bool leads_to(const fs::path& p, const fs::path& dir) {
    // For the directory "/home/u/.config", both "/home" and "/home/u/.config" pass, while
    // "/home/v" does not.
    auto x = p.begin(), d = dir.begin();
    for (; x != p.end(); ++x, ++d) {
        if (x->empty()) continue;
        if (d == dir.end() || *x != *d) return false;
    }
    return true;
}

// Whether the walk may pass `p`: inside the scope, or a directory on the way to one of its directories.
// `canonical` holds the scope's directories resolved once, `dirs` as written.
bool passable(const Config& config, const ScopeDirs& canonical, const ScopeDirs& dirs, const fs::path& p) {
    // The directories given here are canonical already, so no disk lookup is repeated for each
    // component.
    if (in_scope(config, canonical, p, false)) return true;
    // A walk starts at "/" and has to cross directories outside the scope to get in. Both forms
    // are tried because a scope directory may itself be reached through a link.
    for (const auto& pattern : config.fs_scope_allow)
        for (const ScopeDirs* d : {&canonical, &dirs})
            if (auto pd = pattern_dir(pattern, *d, false); pd && leads_to(p, pd->first)) return true;
    return false;
}
} // namespace

bool in_fs_scope(const Config& config, const ScopeDirs& dirs, const fs::path& canonical) {
    return in_scope(config, dirs, canonical, true);
}

std::expected<fs::path, std::string> scoped_request(const Config& config, const ScopeDirs& dirs,
                                                    std::string_view path, fs::path* reached) {
    if (auto refused = refused_text(path)) return std::unexpected(std::move(*refused));
    // Where the text itself leads, taking each ".." as written.
    const fs::path lexical = written_dir(fs::path(path));
    // The page may name a scope directory in its resolved or its written form; either will do.
    // "$APPDATA/../x" with the variable filled in is refused here, before its own components are
    // looked up.
    if (!in_scope(config, dirs, lexical, true) && !in_scope(config, dirs, lexical, false)) {
        if (reached) *reached = lexical;
        return std::unexpected("forbidden path: " + std::string(path) + " is outside the file-system scope");
    }
    ScopeDirs canonical;
    for (auto member : {&ScopeDirs::app_config, &ScopeDirs::app_data, &ScopeDirs::app_local_data,
                        &ScopeDirs::app_cache, &ScopeDirs::app_log})
        canonical.*member = canonical_dir(dirs.*member);
    // Passing the walk is not yet being in scope: the result may be a directory that merely leads
    // there. Test it with in_fs_scope before use.
    return resolve(path, reached, [&](const fs::path& p) { return passable(config, canonical, dirs, p); });
}

} // namespace kc::shell
