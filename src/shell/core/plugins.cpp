/*
 * Answers the plugin commands a page may call: application facts, events and read access to files,
 * plus making directories. call picks the branch by the command's prefix; event commands go to the
 * event hub, and file commands pass the scope and private-file checks before they touch their
 * target. A resolved path is then opened with links refused, and what is read is judged on the
 * open descriptor. Successful answers are JSON text, failures are sentences for the page. The
 * grant itself is not tested here, so the caller must do that first.
 */
#include "kc/shell/plugins.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include <dirent.h>
#include <climits>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "kc/protocol/json_writer.hpp"
#include "kc/protocol/utf8.hpp"

namespace kc::shell {

namespace fs = std::filesystem;
using bridge::fail;
using bridge::ok;
using bridge::Outcome;
using Type = json::Value::Type;

namespace {
// The size is written by hand: one name too few would leave an empty entry at the end, and
// provided would then accept an empty command.
constexpr std::array<std::string_view, 14> kProvided{
    "plugin:app|name", "plugin:app|version", "plugin:app|identifier", "plugin:app|shell_version",
    "plugin:app|supports_multiple_windows", "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit",
    "plugin:event|emit_to", "plugin:fs|exists", "plugin:fs|mkdir", "plugin:fs|read_dir", "plugin:fs|read_file",
    "plugin:fs|read_text_file",
};

std::string arg_error(std::string_view command, std::string_view key, std::string_view why) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(why);
}

// Arguments can be any JSON value; anything but an object acts as if the key were absent.
const json::Value* member(const json::Value& args, std::string_view key) {
    return args.is_object() ? args.find(key) : nullptr;
}

std::expected<std::string, std::string> text_arg(std::string_view cmd, const json::Value& args, std::string_view key) {
    const json::Value* v = member(args, key);
    if (!v) return std::unexpected(arg_error(cmd, key, "missing required key " + std::string(key)));
    // An explicit null is a wrong type here, unlike in optional_text_arg.
    if (v->type != Type::String) return std::unexpected(arg_error(cmd, key, json::invalid_type(*v, "a string")));
    return v->s;
}

std::expected<std::optional<std::string>, std::string> optional_text_arg(std::string_view cmd, const json::Value& args,
                                                                         std::string_view key) {
    const json::Value* v = member(args, key);
    // Absent and null mean the same: no value, and no error.
    if (!v || v->type == Type::Null) return std::optional<std::string>{};
    if (v->type != Type::String) return std::unexpected(arg_error(cmd, key, json::invalid_type(*v, "a string")));
    return std::optional<std::string>(v->s);
}

std::expected<std::uint64_t, std::string> id_arg(std::string_view cmd, const json::Value& args, std::string_view key) {
    const json::Value* v = member(args, key);
    if (!v) return std::unexpected(arg_error(cmd, key, "missing required key " + std::string(key)));
    // Ids are never negative or fractional, so a value parsed as Int or Float is refused, not
    // converted.
    if (v->type != Type::UInt) return std::unexpected(arg_error(cmd, key, json::invalid_type(*v, "an unsigned integer")));
    return v->u;
}

// The JSON text of the page's payload, exactly as sent (it parsed, so it is one value).
std::string payload_text(const json::Value& args) {
    const json::Value* v = member(args, "payload");
    // An event sent without a payload arrives as null, which keeps the dispatch script well
    // formed.
    if (!v) return "null";
    json::Writer w;
    // Rebuilt from the parsed value so that only well-formed JSON reaches the page.
    struct Put {
        static void value(json::Writer& w, const json::Value& v) {
            switch (v.type) {
            case Type::Null: w.null(); break;
            case Type::Bool: w.value(v.b); break;
            case Type::Int: w.value(static_cast<std::int64_t>(v.i)); break;
            case Type::UInt: w.value(static_cast<std::uint64_t>(v.u)); break;
            // JSON has no form for infinity or NaN, so they become null.
            case Type::Float: w.raw(std::isfinite(v.d) ? fmt_double(v.d) : std::string("null")); break;
            case Type::String: w.value(v.s); break;
            case Type::Array:
                w.begin_array();
                // Recurses once per nesting level, so the stack used grows with the depth of the
                // payload.
                for (const auto& e : v.items) value(w, e);
                w.end_array();
                break;
            case Type::Object:
                w.begin_object();
                for (const auto& [k, e] : v.members) {
                    w.key(k);
                    value(w, e);
                }
                w.end_object();
                break;
            }
        }
        static std::string fmt_double(double d) {
            char buf[32];
            // Seventeen significant digits bring any double back unchanged: 0.1 is written as
            // 0.10000000000000001. The longest result, with sign and exponent, is 24 characters
            // and fits the buffer.
            std::snprintf(buf, sizeof buf, "%.17g", d);
            return buf;
        }
    };
    Put::value(w, *v);
    return std::move(w).take();
}

std::string bool_json(bool b) { return b ? "true" : "false"; }

} // namespace

bool PluginHost::touches_files(std::string_view command) {
    return command.starts_with("plugin:fs|") && provided(command);
}

bool PluginHost::provided(std::string_view command) {
    for (auto c : kProvided)
        if (c == command) return true;
    return false;
}

Outcome PluginHost::call(std::string_view command, const json::Value& args) {
    if (command.starts_with("plugin:event|")) return event_command(command, args);
    // An unknown file command skips this branch and gets the "not provided" answer below, so
    // fs_command can treat whatever is left at its end as a read.
    if (command.starts_with("plugin:fs|") && provided(command)) return fs_command(command, args);
    if (command == "plugin:app|name") return ok(config_.product_name);
    if (command == "plugin:app|version") return ok(config_.version);
    if (command == "plugin:app|identifier") return ok(config_.identifier);
    if (command == "plugin:app|shell_version") return ok(std::string(kShellVersion));
    // Already JSON text, so it is returned as it is, without ok.
    if (command == "plugin:app|supports_multiple_windows") return std::string("false");
    return fail("Command " + std::string(command) + " is granted but not provided by this shell");
}

Outcome PluginHost::event_command(std::string_view cmd, const json::Value& args) {
    auto name = text_arg(cmd, args, "event");
    if (!name) return fail(name.error());
    // Checked ahead of the branches, so all four event commands obey the same rule for names.
    if (!valid_event_name(*name))
        return fail("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`");
    if (cmd == "plugin:event|listen") {
        auto target = optional_text_arg(cmd, args, "target");
        if (!target) return fail(target.error());
        auto handler = id_arg(cmd, args, "handler");
        if (!handler) return fail(handler.error());
        // The number returned is the listener's id, which unlisten expects back as "eventId"; it
        // is not the handler the page passed in.
        return std::to_string(events_.listen(*name, *target, *handler));
    }
    if (cmd == "plugin:event|unlisten") {
        auto id = id_arg(cmd, args, "eventId");
        if (!id) return fail(id.error());
        events_.unlisten(*name, *id); // an id that is gone already is no error
        return bridge::ok_null();
    }
    if (cmd == "plugin:event|emit") {
        // Only queued here: the listeners run after a later drain, not before this call is
        // answered.
        events_.emit(*name, payload_text(args));
        return bridge::ok_null();
    }
    if (cmd == "plugin:event|emit_to") {
        auto target = text_arg(cmd, args, "target");
        if (!target) return fail(target.error());
        events_.emit_to(*target, *name, payload_text(args));
        return bridge::ok_null();
    }
    return fail("Command " + std::string(cmd) + " is granted but not provided by this shell");
}

namespace {
// Opens a path that scoped_request produced, refusing any symbolic link on the way, so a link put in
// place after the check cannot lead the open elsewhere.
int open_resolved(const fs::path& path, int flags) {
#ifdef SYS_openat2
    // Zeroed because the kernel refuses the call when fields that do not apply hold other values.
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    // ENOSYS means the kernel lacks openat2, and only then is plain open tried. Any other failure,
    // such as ELOOP for a link, is the final answer and stays in errno.
    if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
#endif
    return ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
}

// Closes its descriptor on leaving the scope, on early returns too. It must not be copied, or both
// copies would close the same number.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Creates `path` (and, when asked, its missing parents) one directory at a time under a parent opened
// without following links.
std::expected<void, int> make_dirs(const fs::path& path, bool recursive) {
    std::vector<fs::path> chain{path};
    if (recursive)
        for (fs::path p = path.parent_path(); p != p.root_path() && !p.empty(); p = p.parent_path()) chain.push_back(p);
    // Collected from the leaf upwards, so turned round: "/a/b/c" gives "/a", "/a/b", "/a/b/c", and
    // each parent exists before its child is made.
    std::reverse(chain.begin(), chain.end());
    for (const fs::path& dir : chain) {
        struct stat st {};
        // lstat does not follow links, so a link counts as something in the way even if it points
        // at a directory.
        if (::lstat(dir.c_str(), &st) == 0) {
            if (dir != path && S_ISDIR(st.st_mode)) continue;
            // Making a directory that is there already succeeds, with or without `recursive`.
            if (dir == path && S_ISDIR(st.st_mode)) return {};
            return std::unexpected(EEXIST);
        }
        if (errno != ENOENT) return std::unexpected(errno);
        // O_PATH is enough for mkdirat and needs no read permission on the parent.
        Fd parent{open_resolved(dir.parent_path(), O_PATH | O_DIRECTORY)};
        if (parent.fd < 0) return std::unexpected(errno);
        // Another process may have made a parent since the lstat, which is fine; for the last
        // directory the same error is reported. The umask narrows the mode.
        if (::mkdirat(parent.fd, dir.filename().c_str(), 0777) != 0 && !(errno == EEXIST && dir != path))
            return std::unexpected(errno);
    }
    return {};
}
} // namespace

bool PluginHost::is_private(const fs::path& canonical, const struct stat* opened) const {
    for (const fs::path& p : private_files_) {
        // Works on the name alone, so it also holds while the private file does not exist yet.
        if (canonical == p) return true;
        struct stat st {};
        // A hard link elsewhere in the scope is the same file.
        if (opened && ::stat(p.c_str(), &st) == 0 && st.st_dev == opened->st_dev && st.st_ino == opened->st_ino)
            return true;
    }
    return false;
}

Outcome PluginHost::fs_command(std::string_view cmd, const json::Value& args) {
    auto raw = text_arg(cmd, args, "path");
    if (!raw) return fail(raw.error());
    // Outside the scope every path gets this one answer, whatever exists there, so the page cannot map the
    // user's files by the reasons it is given.
    const std::string outside = "forbidden path: " + *raw + " is outside the file-system scope";
    const std::string forbidden = "forbidden path: " + *raw + " holds the application's private data";
    fs::path reached;
    // `reached` is filled only if the request fails after its text was accepted; the branches
    // below depend on that.
    auto path = scoped_request(config_, dirs_, *raw, &reached);
    if (!path) {
        if (reached.empty()) return fail(path.error()); // refused on its text alone
        // A link inside the scope that points outside ends here, and the page learns neither the
        // target nor the system's reason.
        if (!in_fs_scope(config_, dirs_, reached)) return fail(outside);
        // Comes before the detailed error, so the reason for a failure at a private file is not
        // told either.
        if (is_private(reached, nullptr)) return fail(forbidden);
        return fail(path.error());
    }
    // The walk also lets through directories that merely lead to the scope, so a success has to be
    // tested again.
    if (!in_fs_scope(config_, dirs_, *path)) return fail(outside);
    if (is_private(*path, nullptr)) return fail(forbidden);
    if (cmd == "plugin:fs|exists") {
        struct stat st {};
        // Any failure of lstat reads as false, not just absence.
        return bool_json(::lstat(path->c_str(), &st) == 0);
    }
    if (cmd == "plugin:fs|mkdir") {
        const json::Value* rec = member(args, "recursive");
        // Absent or not a boolean counts as false; this argument raises no type error.
        bool recursive = rec && rec->type == Type::Bool && rec->b;
        if (auto made = make_dirs(*path, recursive); !made)
            return fail("failed to create directory " + *raw + ": " + errno_text(made.error()));
        return bridge::ok_null();
    }
    if (cmd == "plugin:fs|read_dir") {
        Fd dir{open_resolved(*path, O_RDONLY | O_DIRECTORY | O_NONBLOCK)};
        if (dir.fd < 0) return fail("failed to read directory " + *raw + ": " + errno_text(errno));
        // fdopendir takes over the descriptor it gets and closedir closes it. The copy keeps
        // dir.fd usable for the fstatat calls and leaves its closing to Fd.
        int list_fd = ::dup(dir.fd);
        DIR* d = list_fd < 0 ? nullptr : ::fdopendir(list_fd);
        if (!d) {
            if (list_fd >= 0) ::close(list_fd);
            return fail("failed to read directory " + *raw + ": " + errno_text(errno));
        }
        json::Writer w;
        w.begin_array();
        int err = 0;
        for (;;) {
            // readdir returns null both at the end and on an error; errno tells them apart only if
            // it was zero before the call.
            errno = 0;
            const dirent* e = ::readdir(d);
            if (!e) {
                err = errno;
                break;
            }
            std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            struct stat own {}, target {};
            // Two looks at each entry: the first at the entry itself, the second at what a link
            // leads to. For anything but a link both describe the same file.
            bool link = ::fstatat(dir.fd, e->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode);
            bool seen = ::fstatat(dir.fd, e->d_name, &target, 0) == 0;
            // What a link points at is told only when that is inside the scope too.
            if (link && seen) {
                auto to = scoped_request(config_, dirs_, (*path / std::string(name)).string());
                // A link leading outside, or to nothing, is listed with isSymlink true and both
                // other flags false.
                seen = to && in_fs_scope(config_, dirs_, *to);
            }
            w.begin_object();
            w.field("name", std::string(name));
            w.field("isDirectory", seen && S_ISDIR(target.st_mode));
            w.field("isFile", seen && S_ISREG(target.st_mode));
            w.field("isSymlink", link);
            w.end_object();
        }
        ::closedir(d);
        w.end_array();
        // A listing that broke off is dropped whole, so the page never takes a partial one as
        // complete.
        if (err) return fail("failed to read directory " + *raw + ": " + errno_text(err));
        return std::move(w).take();
    }
    // read_file, read_text_file: regular files only. Opened without waiting, so a FIFO with no writer or a
    // device answers at once instead of holding the call.
    Fd file{open_resolved(*path, O_RDONLY | O_NONBLOCK | O_NOCTTY)};
    if (file.fd < 0) return fail("failed to open file " + *raw);
    struct stat st {};
    // Asks the open descriptor, not the path, so the checks below concern the very file that is
    // read, even if the name is replaced meanwhile.
    if (::fstat(file.fd, &st) != 0) return fail("failed to read file " + *raw);
    // The second private check, now with the file's identity: a hard link under another name
    // passed the first one.
    if (is_private(*path, &st)) return fail(forbidden);
    if (S_ISDIR(st.st_mode)) return fail("failed to read file " + *raw + ": " + errno_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return fail("failed to read file " + *raw + ": not a regular file");
    std::string bytes;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(file.fd, buf, sizeof buf);
        // A signal interrupted the read before any data came, so it is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("failed to read file " + *raw);
        if (n == 0) break;
        // Reads until end of file instead of trusting st_size, so a file that grows meanwhile is
        // still read through to its end.
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    if (cmd == "plugin:fs|read_text_file") {
        // The text goes into a JSON answer, which has to be valid UTF-8; other content can be
        // fetched with read_file.
        if (!utf8::valid(bytes)) return fail("file " + *raw + " is not valid UTF-8 text");
        return ok(bytes);
    }
    json::Writer w;
    w.begin_array();
    // The bytes travel as an array of numbers: a file holding "Hi" gives [72,105]. Going through
    // unsigned char keeps bytes from 0x80 up positive.
    for (unsigned char c : bytes) w.value(static_cast<std::uint64_t>(c));
    w.end_array();
    return std::move(w).take();
}

} // namespace kc::shell
