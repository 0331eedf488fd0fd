#include "kc/ssh/executor.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdlib>
#include <fmt/format.h>
#include <memory>

#include "kc/secrets/vault.hpp"
#include "kc/ssh/arguments.hpp"

namespace kc::ssh {

namespace asio = boost::asio;

namespace {

// The socket's temporary name while a master starts is "vl_" + 40 hex + "." + 16 hex; with the
// terminating NUL it must fit into the smallest socket address in use (104 bytes).
constexpr std::size_t kSocketNameRoom = 3 + 40 + 1 + 16 + 1;
constexpr std::size_t kSunPathMax = 104;

std::string new_uuid_v4() {
    unsigned char b[16];
    std::size_t got = 0;
    while (got < sizeof b) {
        ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
        else if (errno != EINTR) std::abort(); // the kernel's random source is not optional
    }
    b[6] = (b[6] & 0x0F) | 0x40;
    b[8] = (b[8] & 0x3F) | 0x80;
    static constexpr char hex[] = "0123456789abcdef";
    std::string s;
    for (int k = 0; k < 16; ++k) {
        if (k == 4 || k == 6 || k == 8 || k == 10) s += '-';
        s += hex[b[k] >> 4];
        s += hex[b[k] & 15];
    }
    return s;
}

std::filesystem::path temp_directory() {
    const char* t = std::getenv("TMPDIR");
    if (t && *t) return t;
    return "/tmp";
}

// The program prints what ssh asks for from its own environment; the file holds no secret.
std::optional<std::filesystem::path> write_askpass_program() {
    auto path = temp_directory() / fmt::format("vl_askpass_{}.sh", new_uuid_v4());
    static constexpr std::string_view body = "#!/bin/sh\nprintf '%s\\n' \"$VL_ASKPASS_SECRET\"\n";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) return std::nullopt;
    std::size_t done = 0;
    while (done < body.size()) {
        ssize_t n = ::write(fd, body.data() + done, body.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            ::unlink(path.c_str());
            return std::nullopt;
        }
        done += static_cast<std::size_t>(n);
    }
    (void)::fchmod(fd, 0700); // the umask may have narrowed it; a failure is ignored
    if (::close(fd) != 0) {
        ::unlink(path.c_str());
        return std::nullopt;
    }
    return path;
}

std::string expand_tilde(const std::string& p) {
    if (p.size() < 2 || p[0] != '~' || (p[1] != '/' && p[1] != '\\')) return p;
    auto valid = [](const char* v) { return v && runtime::utf8_lossy(v) == v; };
    const char* home = std::getenv("USERPROFILE");
    if (!valid(home)) home = std::getenv("HOME");
    if (!valid(home) || !*home) return p;
    return std::string(home) + p.substr(1);
}

std::string_view trim(std::string_view s) {
    auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && sp(s.front())) s.remove_prefix(1);
    while (!s.empty() && sp(s.back())) s.remove_suffix(1);
    return s;
}

// Deletes the password-prompt program when the operation ends, whatever the outcome.
struct AskpassGuard {
    BaseCommand& base;
    ~AskpassGuard() { base.remove_askpass(); }
};

std::string os_text(const std::error_code& ec) { return ec.message(); }

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

} // namespace

std::string shell_quote(std::string_view value) {
    std::string q = "'";
    for (char c : value) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    q += '\'';
    return q;
}

runtime::SpawnOptions BaseCommand::spawn_options(std::optional<std::string> remote_command) const {
    runtime::SpawnOptions o;
    o.argv = argv;
    if (remote_command) o.argv.push_back(std::move(*remote_command));
    for (const auto& [name, value] : env) o.env.emplace_back(name, value.expose());
    return o;
}

void BaseCommand::remove_askpass() {
    if (!askpass_path) return;
    std::error_code ec;
    std::filesystem::remove(*askpass_path, ec);
    askpass_path.reset();
}

std::optional<std::filesystem::path> SshExecutor::control_directory() {
    std::string base = temp_directory().string();
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    uid_t uid = ::geteuid();
    std::string dir = fmt::format("{}/vl-{}", base, uid);
    if (dir.size() + 1 + kSocketNameRoom > kSunPathMax) dir = fmt::format("/tmp/vl-{}", uid);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) return std::nullopt;
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return std::nullopt;
    return std::filesystem::path(dir);
}

BaseCommand SshExecutor::build_base_ssh_command(const ServerConfig& server) {
    BaseCommand b;
    b.argv = {"ssh", "-p", std::to_string(server.port)};
    auto opt = [&](std::string text) {
        b.argv.emplace_back("-o");
        b.argv.push_back(std::move(text));
    };
    opt("ConnectTimeout=10");
    opt("ServerAliveInterval=15");
    opt("ServerAliveCountMax=3");
    opt("StrictHostKeyChecking=accept-new");
    // Connection sharing only through a directory that nobody else can write to.
    if (auto dir = control_directory()) {
        opt("ControlMaster=auto");
        opt("ControlPath=" + (*dir / "vl_%C").string());
    } else {
        opt("ControlMaster=no");
        opt("ControlPath=none");
    }
    opt("ControlPersist=10m");

    auto password = secrets::SecretsVault::get_secret(fmt::format("server_{}_pwd", server.id));
    auto passphrase = secrets::SecretsVault::get_secret(fmt::format("server_{}_passphrase", server.id));
    std::optional<secrets::SecretString> secret = password ? std::move(password) : std::move(passphrase);
    if (passphrase) passphrase->wipe();
    if (!secret) {
        opt("BatchMode=yes");
    } else if (auto path = write_askpass_program()) {
        b.env.emplace_back("SSH_ASKPASS", secrets::SecretString(path->string()));
        b.env.emplace_back("SSH_ASKPASS_REQUIRE", secrets::SecretString("force"));
        b.env.emplace_back("DISPLAY", secrets::SecretString("dummy:0"));
        b.env.emplace_back("VL_ASKPASS_SECRET", std::move(*secret));
        b.askpass_path = std::move(*path);
    }

    if (server.key_path) {
        std::string key = expand_tilde(*server.key_path);
        struct stat st{};
        if (::stat(key.c_str(), &st) == 0) {
            b.argv.emplace_back("-i");
            b.argv.push_back(std::move(key));
        }
    }
    // "--" ends the options: a user or host that begins with "-" can never become one.
    b.argv.emplace_back("--");
    b.argv.push_back(server.username + "@" + server.host);
    return b;
}

std::string SshExecutor::wrapper_script(std::string_view command, std::string_view cwd) {
    // The command stands on its own line, so a trailing "&" or "# comment" is its own business. The group
    // is read whole before it runs, so the aliases it defines do not rewrite the command's arguments.
    return fmt::format(
        "{{ export TERM=\"xterm-256color\" CLICOLOR_FORCE=1 FORCE_COLOR=1 COLORTERM=\"truecolor\" "
        "SYSTEMD_COLORS=1 GCC_COLORS=\"auto\" GIT_CONFIG_PARAMETERS=\"'color.ui=always'\"; "
        "shopt -s expand_aliases 2>/dev/null; "
        "alias ls='ls --color=always 2>/dev/null || ls -G'; alias grep='grep --color=always 2>/dev/null'; "
        "cd {} 2>/dev/null || cd\n"
        "{}\n"
        "}}\n"
        "__EC=$?; printf '%s' \"{}$(pwd)\"; exit $__EC",
        shell_quote(cwd), command, kCwdMarker);
}

asio::awaitable<std::expected<SshExecResult, std::string>>
SshExecutor::exec_command(const ServerConfig& server, std::string command, std::optional<std::string> cwd) {
    std::string dir = cwd ? std::move(*cwd) : std::string("~");
    if (trim(command) == "clear") {
        SshExecResult r;
        r.stdout_text = "\x1b[2J\x1b[H";
        r.exit_code = 0;
        r.cwd = dir;
        co_return r;
    }

    if (auto bad = command_problem(server, command, dir)) co_return std::unexpected(std::move(*bad));
    BaseCommand base = build_base_ssh_command(server);
    AskpassGuard guard{base};
    auto opts = base.spawn_options(wrapper_script(command, dir));
    opts.in = runtime::Stdio::Null;
    auto invoke_error = [&opts](const std::error_code& ec) {
        if (ec == std::errc::argument_list_too_long) return too_long_text(opts.argv.back().size());
        return fmt::format("Failed to invoke local SSH client: {}. Ensure OpenSSH is installed.", os_text(ec));
    };
    auto child = runtime::Child::spawn(co_await asio::this_coro::executor, opts);
    if (!child) co_return std::unexpected(invoke_error(child.error()));
    auto out = co_await runtime::collect(*child, kOutputLimit);
    base.remove_askpass();
    if (!out) co_return std::unexpected(invoke_error(out.error()));
    if (out->over_limit)
        co_return std::unexpected(std::string("Command output exceeded the 64 MiB limit; the command was stopped."));

    SshExecResult r;
    std::string text = runtime::utf8_lossy(out->out);
    r.stderr_text = runtime::utf8_lossy(out->err);
    r.exit_code = out->status.exit_code();
    if (auto at = text.rfind(kCwdMarker); at != std::string::npos) {
        r.cwd = std::string(trim(std::string_view(text).substr(at + kCwdMarker.size())));
        text.resize(at);
    } else {
        r.cwd = dir;
    }
    r.stdout_text = std::move(text);
    co_return r;
}

asio::awaitable<std::expected<void, std::string>>
SshExecutor::upload_file(const ServerConfig& server, std::string remote_path, std::vector<std::uint8_t> data) {
    if (auto bad = upload_problem(server, remote_path)) co_return std::unexpected(std::move(*bad));
    BaseCommand base = build_base_ssh_command(server);
    AskpassGuard guard{base};
    auto opts = base.spawn_options("cat > " + shell_quote(remote_path));
    auto ex = co_await asio::this_coro::executor;
    auto spawned = runtime::Child::spawn(ex, opts);
    if (!spawned && spawned.error() == std::errc::argument_list_too_long)
        co_return std::unexpected(too_long_text(opts.argv.back().size()));
    if (!spawned) co_return std::unexpected(fmt::format("Failed to invoke SSH for file transfer: {}",
                                                        os_text(spawned.error())));
    auto child = *spawned;

    // The outputs are drained meanwhile, so that ssh never blocks on them while we write.
    struct Drain {
        explicit Drain(asio::any_io_executor ex) : done(ex, 1) {}
        std::optional<std::expected<runtime::Collected, std::error_code>> result;
        asio::experimental::concurrent_channel<void(boost::system::error_code)> done;
    };
    auto drain = std::make_shared<Drain>(ex);
    asio::co_spawn(
        ex,
        [](std::shared_ptr<runtime::Child> c, std::shared_ptr<Drain> d) -> asio::awaitable<void> {
            d->result = co_await runtime::collect(c, kOutputLimit);
            d->done.try_send(boost::system::error_code{});
        }(child, drain),
        asio::detached);

    std::span<const char> rest(reinterpret_cast<const char*>(data.data()), data.size());
    while (!rest.empty()) {
        auto n = co_await child->write_some(rest);
        if (!n || *n == 0) {
            // The child is left to end by itself; the draining task reaps it.
            child->close_stdin();
            co_return std::unexpected(fmt::format("Failed to stream file data over SSH: {}",
                                                  n ? std::string("no bytes were written") : os_text(n.error())));
        }
        rest = rest.subspan(*n);
    }
    child->close_stdin();

    auto [ec] = co_await drain->done.async_receive(use_tuple);
    base.remove_askpass();
    if (ec || !drain->result)
        co_return std::unexpected(fmt::format("SSH transfer wait error: {}", ec ? ec.message() : "no result"));
    auto& out = *drain->result;
    if (!out) co_return std::unexpected(fmt::format("SSH transfer wait error: {}", os_text(out.error())));
    if (!out->status.signaled && out->status.code == 0 && !out->over_limit) co_return std::expected<void, std::string>{};
    co_return std::unexpected(fmt::format("Upload failed: {}", runtime::utf8_lossy(out->err)));
}

asio::awaitable<std::expected<std::pair<SystemInfo, LiveMetrics>, std::string>>
SshExecutor::probe_server(const ServerConfig& server) {
    auto r = co_await exec_command(server, std::string(probe_script()), std::nullopt);
    if (!r) co_return std::unexpected(std::move(r.error()));
    if (r->exit_code != 0 && r->stdout_text.empty())
        co_return std::unexpected(fmt::format("SSH probe failed with exit code {}: {}", r->exit_code, r->stderr_text));
    co_return parse_probe_output(server.host, server.host, r->stdout_text);
}

} // namespace kc::ssh
