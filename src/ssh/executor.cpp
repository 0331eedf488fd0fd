#include "kc/ssh/executor.hpp"

#include <fcntl.h>
#include "kc/runtime/random.hpp"
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>

#include "kc/collector/text.hpp"
#include "kc/protocol/utf8.hpp"
#include "kc/secrets/vault.hpp"
#include "kc/secrets/vault_key.hpp"
#include "kc/ssh/arguments.hpp"
#include "kc/ssh/remote_dir.hpp"

namespace kc::ssh {

namespace asio = boost::asio;

namespace {

// A master's socket is "vl_" + 24 hex digits of the destination's hash + 16 of the credentials tag; while
// the master starts ssh adds "." + 16 characters. With the terminating NUL that must fit into the
// smallest socket address in use (104 bytes).
constexpr std::size_t kDestinationHex = 24;
constexpr std::size_t kCredentialsTagHex = 16;
constexpr std::size_t kSocketNameRoom = 3 + kDestinationHex + kCredentialsTagHex + 1 + 16 + 1;
constexpr std::size_t kSunPathMax = 104;

std::string new_uuid_v4() {
    std::uint8_t b[16];
    if (auto r = runtime::random_bytes(b); !r) throw std::system_error(r.error(), "Could not read random bytes");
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

} // namespace

std::string SshExecutor::new_nonce() {
    std::string u = new_uuid_v4();
    std::string out;
    for (char c : u)
        if (c != '-') out += c;
    return out;
}

namespace {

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
    // The umask may have narrowed it; ssh runs it only when it is executable.
    if (::fchmod(fd, 0700) != 0) {
        ::close(fd);
        ::unlink(path.c_str());
        return std::nullopt;
    }
    if (::close(fd) != 0) {
        ::unlink(path.c_str());
        return std::nullopt;
    }
    return path;
}

// The key of the credentials tag: the installation's vault key, so that the tag cannot be tried against
// guessed passwords by anyone who can only list the sockets. Without a vault key a tag with no secret in
// it needs no key (and stays the same for every process); one with a secret gets a per-process key.
secrets::SecretString tag_key(bool with_secret) {
    if (auto k = secrets::installation_vault_key(false)) return std::move(*k);
    if (!with_secret) return secrets::SecretString();
    static const std::string process_key = [] {
        std::uint8_t b[32];
        if (auto r = runtime::random_bytes(b); !r) throw std::system_error(r.error(), "Could not read random bytes");
        return std::string(reinterpret_cast<const char*>(b), sizeof b);
    }();
    return secrets::SecretString(process_key);
}

// A keyed hash of what a login is made with (auth type, key file, which secret and the secret itself), so
// that a shared connection only ever carries commands of entries with the same credentials.
std::string credentials_tag(const ServerConfig& server, std::string_view key_file, std::string_view secret_kind,
                            const std::optional<secrets::SecretString>& secret) {
    std::string data;
    data.reserve(64 + key_file.size() + (secret ? secret->size() : 0));
    data.append(to_text(server.auth_type)).append(1, '\0');
    data.append(key_file).append(1, '\0');
    data.append(secret_kind).append(1, '\0');
    if (secret) data.append(secret->expose());
    secrets::SecretString wiped(std::move(data)); // the buffer holds the secret: wiped when done
    const secrets::SecretString key = tag_key(secret.has_value());
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), key.expose().data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(wiped.expose().data()), wiped.size(), mac, &len))
        len = 0;
    static constexpr char hex[] = "0123456789abcdef";
    std::string tag;
    for (unsigned int k = 0; k < len && tag.size() < kCredentialsTagHex; ++k) {
        tag += hex[mac[k] >> 4];
        tag += hex[mac[k] & 15];
    }
    OPENSSL_cleanse(mac, sizeof mac);
    if (tag.size() < kCredentialsTagHex) tag.assign(kCredentialsTagHex, '0'); // no hash: never shares wrongly
    return tag;
}

// The socket's name: the destination's hash (SHA-256 of "user@host:port", which scripts can work out to end
// the masters to a destination), then the credentials tag.
std::string socket_name(const ServerConfig& server, const std::string& tag) {
    const std::string dest = fmt::format("{}@{}:{}", server.username, server.host, server.port);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    std::string name = "vl_";
    if (EVP_Digest(dest.data(), dest.size(), digest, &len, EVP_sha256(), nullptr) != 1) len = 0;
    static constexpr char hex[] = "0123456789abcdef";
    for (unsigned int k = 0; k < len && name.size() < 3 + kDestinationHex; ++k) {
        name += hex[digest[k] >> 4];
        name += hex[digest[k] & 15];
    }
    name.resize(3 + kDestinationHex, '0');
    return name + tag;
}

std::string expand_tilde(const std::string& p) {
    if (p.size() < 2 || p[0] != '~' || (p[1] != '/' && p[1] != '\\')) return p;
    auto valid = [](const char* v) { return v && utf8::lossy(std::string_view(v)) == v; };
    const char* home = std::getenv("USERPROFILE");
    if (!valid(home)) home = std::getenv("HOME");
    if (!valid(home) || !*home) return p;
    return std::string(home) + p.substr(1);
}

constexpr auto& trim = collector::trim_ascii;

// Deletes the password-prompt program when the operation ends, whatever the outcome.
struct AskpassGuard {
    BaseCommand& base;
    ~AskpassGuard() { base.remove_askpass(); }
};

std::string os_text(const std::error_code& ec) { return ec.message(); }

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

using Wakeup = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// One shared connection per destination. The first command to a destination sets up the master (its ssh
// becomes it, as ControlMaster=auto makes it); commands that come meanwhile wait for the master's socket
// instead of racing to be masters themselves, which costs a login each and puts ssh's "disabling
// multiplexing" note into their output. A server takes only so many sessions on one connection, so
// commands beyond that wait for a free one.
constexpr int kSessionsPerConnection = 10; // OpenSSH's default MaxSessions
// How long a command waits for a master that is being set up: the connect timeout, plus the login.
constexpr auto kMasterWait = std::chrono::seconds(15);

struct Destination {
    std::optional<std::string> socket; // the expanded ControlPath
    bool starting = false;             // a command is setting up the master
    std::uint64_t start_round = 0;     // counts the attempts to set one up
    std::uint64_t failed_round = 0;    // the last attempt that ended without a master
    int sessions = 0;                  // commands on the connection, the one that set it up included
    std::vector<std::shared_ptr<Wakeup>> waiters;
};

std::mutex g_destinations_mu;
std::map<std::string, Destination> g_destinations;

bool socket_alive(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

void wake_all(Destination& d) {
    for (auto& w : d.waiters) w->try_send(boost::system::error_code{});
}

// A command's place on the shared connection; gives it back when dropped.
class Route {
public:
    enum class Kind { Unmanaged, Start, Ride, Own };
    Route() = default;
    Route(std::string key, Kind kind) : key_(std::move(key)), kind_(kind) {}
    Route(Route&& o) noexcept : key_(std::move(o.key_)), kind_(std::exchange(o.kind_, Kind::Unmanaged)) {}
    Route& operator=(Route&&) = delete;
    ~Route() {
        if (kind_ != Kind::Start && kind_ != Kind::Ride) return;
        std::lock_guard lock(g_destinations_mu);
        auto& d = g_destinations[key_];
        --d.sessions;
        if (kind_ == Kind::Start) {
            d.starting = false;
            if (!d.socket || !socket_alive(*d.socket)) d.failed_round = d.start_round;
        }
        wake_all(d);
    }
    Kind kind() const { return kind_; }

private:
    std::string key_;
    Kind kind_ = Kind::Unmanaged;
};

// Turns a command line that would share a connection into one that keeps to its own.
void use_own_connection(BaseCommand& base) {
    for (auto& a : base.argv) {
        if (a == "ControlMaster=auto") a = "ControlMaster=no";
        else if (a.starts_with("ControlPath=")) a = "ControlPath=none";
    }
}

// The socket path ssh derives for this command line.
asio::awaitable<std::optional<std::string>> resolve_control_path(const BaseCommand& base) {
    runtime::SpawnOptions o;
    o.argv = base.argv;
    o.argv.insert(o.argv.begin() + 1, "-G");
    o.in = runtime::Stdio::Null;
    auto child = runtime::Child::spawn(co_await asio::this_coro::executor, o);
    if (!child) co_return std::nullopt;
    auto out = co_await runtime::collect(*child, 1 << 20);
    if (!out || out->status.exit_code() != 0) co_return std::nullopt;
    std::string_view text = out->out;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(at, nl - at);
        if (line.starts_with("controlpath ")) {
            std::string path(trim(line.substr(12)));
            if (path.empty() || path == "none") co_return std::nullopt;
            co_return path;
        }
        at = nl + 1;
    }
    co_return std::nullopt;
}

// Decides how one command reaches its destination, waiting while a master is set up or every session
// of the connection is taken. Command lines that do not share a connection pass straight through.
asio::awaitable<Route> take_route(BaseCommand& base) {
    bool shared = false;
    for (const auto& a : base.argv) shared = shared || a == "ControlMaster=auto";
    if (!shared) co_return Route{};
    std::string key;
    for (const auto& a : base.argv) {
        key += a;
        key += '\x1f';
    }

    bool known = false;
    {
        std::lock_guard lock(g_destinations_mu);
        known = g_destinations[key].socket.has_value();
    }
    if (!known) {
        auto path = co_await resolve_control_path(base);
        if (!path) co_return Route{}; // ssh's own handling, as before
        std::lock_guard lock(g_destinations_mu);
        g_destinations[key].socket = std::move(*path);
    }

    auto ex = co_await asio::this_coro::executor;
    auto wakeup = std::make_shared<Wakeup>(ex, 1);
    struct Unregister {
        const std::string& key;
        std::shared_ptr<Wakeup>& w;
        bool on = false;
        ~Unregister() {
            if (!on) return;
            std::lock_guard lock(g_destinations_mu);
            auto& ws = g_destinations[key].waiters;
            std::erase(ws, w);
        }
    } unregister{key, wakeup};
    const auto deadline = std::chrono::steady_clock::now() + kMasterWait;
    std::optional<std::uint64_t> waited_round;
    asio::steady_timer timer(ex);
    for (;;) {
        bool starting = false;
        {
            std::lock_guard lock(g_destinations_mu);
            auto& d = g_destinations[key];
            const bool up = socket_alive(*d.socket);
            if (up && d.sessions < kSessionsPerConnection) {
                ++d.sessions;
                co_return Route(key, Route::Kind::Ride);
            }
            if (!up) {
                if (waited_round && d.failed_round >= *waited_round) {
                    use_own_connection(base); // the master could not be set up
                    co_return Route(key, Route::Kind::Own);
                }
                if (!d.starting) {
                    d.starting = true;
                    ++d.start_round;
                    ++d.sessions;
                    co_return Route(key, Route::Kind::Start);
                }
                if (std::chrono::steady_clock::now() >= deadline) {
                    use_own_connection(base);
                    co_return Route(key, Route::Kind::Own);
                }
                waited_round = d.start_round;
                starting = true;
            }
            if (!unregister.on) {
                d.waiters.push_back(wakeup);
                unregister.on = true;
            }
        }
        // The socket appears without a word to us, so a master being set up is looked for often.
        using namespace asio::experimental::awaitable_operators;
        timer.expires_after(starting ? std::chrono::milliseconds(5) : std::chrono::milliseconds(250));
        (void)co_await (wakeup->async_receive(use_tuple) || timer.async_wait(use_tuple));
    }
}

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

BaseCommand::BaseCommand(BaseCommand&& other) noexcept
    : argv(std::move(other.argv)), env(std::move(other.env)),
      askpass_path(std::exchange(other.askpass_path, std::nullopt)), key_file(std::move(other.key_file)) {}

BaseCommand& BaseCommand::operator=(BaseCommand&& other) noexcept {
    if (this != &other) {
        remove_askpass();
        argv = std::move(other.argv);
        env = std::move(other.env);
        askpass_path = std::exchange(other.askpass_path, std::nullopt);
        key_file = std::move(other.key_file);
    }
    return *this;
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
    if (dir.size() + 1 + kSocketNameRoom > kSunPathMax || !config_value_keeps(dir))
        dir = fmt::format("/tmp/vl-{}", uid);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) return std::nullopt;
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return std::nullopt;
    return std::filesystem::path(dir);
}

bool config_value_keeps(std::string_view path) {
    // ssh expands a leading "~" and "${NAME}" in paths with no way to escape them, and a line feed ends the
    // value; a relative path would depend on where ssh runs.
    if (!path.starts_with('/') || path.find("${") != std::string_view::npos) return false;
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

std::string config_path_value(std::string_view path) {
    // ssh splits a configuration value at blanks and reads quotes, backslashes, "#" and "%" tokens: a path
    // holding any of them goes in double quotes, a quote or backslash escaped, each "%" doubled.
    static constexpr std::string_view kPlain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._+,:@-";
    if (path.find_first_not_of(kPlain) == std::string_view::npos) return std::string(path);
    std::string value = "\"";
    for (char c : path) {
        if (c == '"' || c == '\\') value += '\\';
        if (c == '%') value += '%';
        value += c;
    }
    value += '"';
    return value;
}

std::vector<std::string> identity_file_arguments(const std::string& key_file) {
    // ssh expands "%" tokens in an identity file's name, and checks a name given with -i only as typed, so
    // "%%" would not be found there: such a name goes as a configuration value.
    if (key_file.find('%') == std::string::npos) return {"-i", key_file};
    return {"-o", "IdentityFile=" + config_path_value(key_file)};
}

BaseCommand SshExecutor::build_base_ssh_command(const ServerConfig& server, Sharing sharing) {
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
    auto password = secrets::SecretsVault::get_secret(fmt::format("server_{}_pwd", server.id));
    auto passphrase = secrets::SecretsVault::get_secret(fmt::format("server_{}_passphrase", server.id));
    const std::string_view secret_kind = password ? "pwd" : passphrase ? "passphrase" : "none";
    std::optional<secrets::SecretString> secret = password ? std::move(password) : std::move(passphrase);
    if (passphrase) passphrase->wipe();
    std::optional<std::string> key_file;
    if (server.key_path) {
        std::string key = expand_tilde(*server.key_path);
        struct stat st{};
        if (::stat(key.c_str(), &st) == 0) key_file = std::move(key);
    }

    // Connection sharing only through a directory that nobody else can write to, and never for a child that
    // must authenticate itself (a live master would accept it whatever its credentials). A master serves
    // only commands made with the credentials that opened it: the socket name carries their tag.
    std::optional<std::filesystem::path> dir;
    if (sharing == Sharing::Shared) dir = control_directory();
    if (dir) {
        opt("ControlMaster=auto");
        const std::string tag = credentials_tag(server, key_file.value_or(""), secret_kind, secret);
        opt("ControlPath=" + config_path_value((*dir / socket_name(server, tag)).string()));
    } else {
        opt("ControlMaster=no");
        opt("ControlPath=none");
    }
    opt("ControlPersist=10m");

    if (!secret) {
        opt("BatchMode=yes");
    } else if (auto path = write_askpass_program()) {
        b.env.emplace_back("SSH_ASKPASS", secrets::SecretString(path->string()));
        b.env.emplace_back("SSH_ASKPASS_REQUIRE", secrets::SecretString("force"));
        b.env.emplace_back("DISPLAY", secrets::SecretString("dummy:0"));
        b.env.emplace_back("VL_ASKPASS_SECRET", std::move(*secret));
        b.askpass_path = std::move(*path);
    }

    if (key_file) {
        for (auto& a : identity_file_arguments(*key_file)) b.argv.push_back(std::move(a));
        b.key_file = std::move(key_file);
    }
    // "--" ends the options: a user or host that begins with "-" can never become one.
    b.argv.emplace_back("--");
    b.argv.push_back(server.username + "@" + server.host);
    return b;
}

std::string SshExecutor::start_line(std::string_view nonce) { return fmt::format("___VL_START_{}___\n", nonce); }

std::string SshExecutor::end_marker(std::string_view nonce) { return fmt::format("___VL_END_{}___:", nonce); }

std::string SshExecutor::cwd_marker(std::string_view nonce) { return fmt::format("___VL_CWD_{}___:", nonce); }

std::string SshExecutor::wrapper_script(std::string_view command, std::string_view cwd, std::string_view nonce) {
    // The start line goes to both streams, so whatever the login shell's start-up files printed before it
    // can be cut away. The command stands on its own line, so a trailing "&" or "# comment" is its own
    // business. The group is read whole before it runs, so the aliases it defines do not rewrite the
    // command's arguments. systemctl gets no forced colours: its listings are parsed. Only bash has shopt (in
    // dash a missing command costs a fork), and $PWD is the folder without a fork for pwd.
    // The directory and the end line go out in one write, so a job the command left running cannot put its
    // output between them. bash writes a builtin's output line by line: the frame is one line, and a
    // directory holding a line feed goes through the server's printf program, which writes once.
    return fmt::format(
        "printf '%s\\n' '___VL_START_{0}___'; printf '%s\\n' '___VL_START_{0}___' >&2\n"
        "{{ export TERM=\"xterm-256color\" CLICOLOR_FORCE=1 FORCE_COLOR=1 COLORTERM=\"truecolor\" "
        "SYSTEMD_COLORS=0 GCC_COLORS=\"auto\" GIT_CONFIG_PARAMETERS=\"'color.ui=always'\"; "
        "[ -z \"$BASH_VERSION\" ] || shopt -s expand_aliases 2>/dev/null; "
        "alias ls='ls --color=always 2>/dev/null || ls -G'; alias grep='grep --color=always 2>/dev/null'; "
        "{1} 2>/dev/null || {2}\n"
        "{3}\n"
        "}}\n"
        "__EC=$?; __PW=${{PWD:-$(pwd)}}; case ${{BASH_VERSION:+$__PW}} in *'\n'*) "
        "env printf '{4}%s{5}%s\\n' \"$__PW\" \"$__EC\" 2>/dev/null || "
        "printf '{4}%s{5}%s\\n' \"$__PW\" \"$__EC\" ;; "
        "*) printf '{4}%s{5}%s\\n' \"$__PW\" \"$__EC\" ;; esac; exit $__EC",
        nonce, cd_command(cwd), cd_command("~"), command, cwd_marker(nonce), end_marker(nonce));
}

std::string SshExecutor::stop_remote_script(std::string_view nonce) {
    // The framed script's shell holds the nonce in its arguments and leads the session's process group.
    // "[_]" keeps this script's own command line from matching.
    return fmt::format("for p in $(pgrep -f '[_]__VL_START_{}___' 2>/dev/null); do "
                       "kill -KILL -- -\"$p\" 2>/dev/null || kill -KILL \"$p\" 2>/dev/null; done; true",
                       nonce);
}

namespace {
// /bin/sh takes the script from standard input with `read`, which reads a pipe byte by byte, so whatever
// follows the script stays there for it. Blank lines come first, for a start-up file of the login shell
// that reads a line of standard input (`read x` in .bashrc) where ssh -n would have given it none; then the
// stop line, then a header with the frame word and the script's line count, then the script with "#" before
// every line. A start-up file that hands the login over to another shell (`exec zsh` in .bashrc) leaves
// that shell reading this input as its own script: sh, bash, zsh, ksh, tcsh and fish alike run the stop line
// first, which says so on standard output and exits, and every later line is a comment to them (fish parses
// its whole input before it runs any of it). The reader skips the stop line and takes the "#" off again.
// The lines are gathered in tiers (10 lines, 100, 1000, the rest: the counter's last digits say when a tier
// is full), so that a line is copied a few times and not once per later line: the script is read in time
// linear in its size. The newline comes from the IFS that every sh sets itself at start (space, tab,
// newline). No single quote, backslash, "!" or line break: every login shell passes the text to /bin/sh
// unchanged. Once the whole script is in, the reader prints the ready line, which nothing on its input can
// print (the word is on this command line only): input meant for the script is written only after it. The
// script then runs as the argument of a fresh /bin/sh, not through eval: its errors read "/bin/sh: 3: …" as
// a plain sh's do, and its text, which holds the frame word, stays on the command line where
// stop_remote_script looks for it. "@" stands for the nonce.
constexpr std::string_view kScriptReader =
    "__kn=${IFS#??}; __kh=\"#___VL_SCRIPT_@___:\"; __kf=\"echo ___VL_FOREIGN_@___; exit 97\"; "
    "while IFS= read -r __kc && [ -z \"$__kc\" ]; do :; done; "
    "case $__kc in \"$__kf\") IFS= read -r __kc ;; esac; "
    "case $__kc in \"$__kh\"[0-9]*) __kc=${__kc#\"$__kh\"} ;; *) __kc=x ;; esac; "
    "[ \"$__kc\" -ge 0 ] 2>/dev/null || { echo ___VL_NOSCRIPT_@___ >&2; exit 126; }; "
    "__ks=; __kb=; __ka=; __kd=; "
    "while case $__kc in 0) false ;; esac && IFS= read -r __kl; do "
    "__kd=$__kd${__kl#?}$__kn; __kc=$((__kc - 1)); "
    "case $__kc in *000) __ks=$__ks$__kb$__ka$__kd; __kb=; __ka=; __kd= ;; "
    "*00) __kb=$__kb$__ka$__kd; __ka=; __kd= ;; *0) __ka=$__ka$__kd; __kd= ;; esac; done; "
    "[ \"$__kc\" = 0 ] || { echo ___VL_NOSCRIPT_@___ >&2; exit 126; }; "
    "echo ___VL_READY_@___; "
    "exec /bin/sh -c \"$__ks$__kb$__ka$__kd\" /bin/sh";

// How many lines a start-up file may take from standard input before the script is lost.
constexpr int kSpareLines = 4;

std::string with_nonce(std::string_view text, std::string_view nonce) {
    std::string out;
    out.reserve(text.size() + 4 * nonce.size());
    for (char c : text) {
        if (c == '@') out += nonce;
        else out += c;
    }
    return out;
}

std::string no_script_line(std::string_view nonce) { return fmt::format("___VL_NOSCRIPT_{}___\n", nonce); }
// What a shell other than the reader prints when it reads the stop line.
std::string foreign_line(std::string_view nonce) { return fmt::format("___VL_FOREIGN_{}___\n", nonce); }
std::string ready_line(std::string_view nonce) { return fmt::format("___VL_READY_{}___\n", nonce); }

constexpr std::string_view kScriptLostText =
    "The account's start-up files (such as .bashrc) read the standard input that carries the command, so the "
    "command was not run. They should leave standard input alone when the shell is not interactive.";

constexpr std::string_view kForeignShellText =
    "The server did not run the command: the account's start-up files (such as .bashrc) hand the login over to "
    "another shell (as `exec zsh` or `exec fish` there does), which would have taken the command's input for its "
    "own commands, so nothing was sent to it. Start the other shell only when the session is interactive (for "
    "example `case $- in *i*) exec zsh ;; esac`).";

// How long input meant for a script waits for the reader's ready line before it is held back for good.
constexpr auto kReadyWait = std::chrono::seconds(20);
} // namespace

std::string SshExecutor::script_reader_command(std::string_view nonce) {
    // The frame word names the shell on the server while it reads; once the script runs, the script's own
    // text names it (see stop_remote_script).
    return fmt::format("exec /bin/sh -c '{}' ___VL_START_{}___", with_nonce(kScriptReader, nonce), nonce);
}

std::string SshExecutor::script_input(std::string_view script, std::string_view nonce) {
    const bool ends = !script.empty() && script.back() == '\n';
    const auto lines = std::count(script.begin(), script.end(), '\n') + (ends ? 0 : 1);
    std::string out(kSpareLines, '\n');
    out += fmt::format("echo ___VL_FOREIGN_{0}___; exit 97\n#___VL_SCRIPT_{0}___:{1}\n", nonce, lines);
    out.reserve(out.size() + script.size() + static_cast<std::size_t>(lines) + 1);
    for (std::size_t at = 0; at < script.size();) {
        std::size_t nl = script.find('\n', at);
        if (nl == std::string_view::npos) nl = script.size();
        out += '#';
        out.append(script, at, nl - at);
        out += '\n';
        at = nl + 1;
    }
    if (script.empty()) out += "#\n";
    return out;
}

std::size_t SshExecutor::script_argument_bytes(std::string_view script) {
    // The reader gives every line its line feed back, and the argument ends with a NUL.
    return script.size() + (!script.empty() && script.back() == '\n' ? 0 : 1) + 1;
}

FramedResult SshExecutor::unframe(std::string_view nonce, std::string out, std::string err, int ssh_status,
                                  std::string_view cwd) {
    FramedResult f;
    SshExecResult& r = f.result;
    r.exit_code = ssh_status;
    r.cwd = std::string(cwd);
    const std::string start = start_line(nonce);
    if (auto at = out.find(start); at != std::string::npos) {
        f.started = true;
        out.erase(0, at + start.size());
        // The status is the rest of the end marker's line; what a job left running prints after it is
        // output. The directory is what the wrapper printed right before the end marker, in the same
        // write, never a marker that the command printed itself (a command that exits early reports no
        // directory). A script that reports no directory puts its end marker on a line of its own.
        const std::string end = end_marker(nonce);
        if (auto e = out.find(end); e != std::string::npos) {
            const std::size_t from = e + end.size();
            std::size_t nl = out.find('\n', from);
            const std::size_t stop = nl == std::string::npos ? out.size() : nl;
            std::string_view status = std::string_view(out).substr(from, stop - from);
            if (!status.empty() && status.back() == '\r') status.remove_suffix(1);
            int code = 0;
            bool digits = !status.empty() && status.size() < 4;
            for (char c : status) {
                if (c < '0' || c > '9') digits = false;
                else code = code * 10 + (c - '0');
            }
            if (digits) {
                f.finished = true;
                r.exit_code = code;
                std::string late = nl == std::string::npos ? std::string() : out.substr(nl + 1);
                out.resize(e);
                const std::string marker = cwd_marker(nonce);
                if (auto m = out.rfind(marker); m != std::string::npos) {
                    r.cwd = out.substr(m + marker.size());
                    out.resize(m);
                } else if (!out.empty() && out.back() == '\n') {
                    out.pop_back();
                }
                out += late;
            }
        }
    }
    if (auto at = err.find(start); at != std::string::npos) err.erase(0, at + start.size());
    else if (!f.started && out.find(foreign_line(nonce)) != std::string::npos) err = kForeignShellText;
    else if (!f.started && err.find(no_script_line(nonce)) != std::string::npos) err = kScriptLostText;
    if (!f.started) {
        // Whatever else the login printed may be the answer; the frame's own lines are not.
        for (const std::string& line : {foreign_line(nonce), ready_line(nonce)})
            if (auto at = out.find(line); at != std::string::npos) out.erase(at, line.size());
    }
    r.stdout_text = std::move(out);
    r.stderr_text = std::move(err);
    return f;
}

std::string SshExecutor::not_started_error(const SshExecResult& r) {
    auto clean = [](std::string_view text) {
        std::string s(trim(collector::strip_terminal_escapes(text)));
        if (s.size() > 2000) s.resize(2000);
        return s;
    };
    // ssh's own note that it trusted a new host key says nothing about why the script did not run.
    std::string err;
    for (std::size_t at = 0; at < r.stderr_text.size();) {
        std::size_t nl = r.stderr_text.find('\n', at);
        if (nl == std::string::npos) nl = r.stderr_text.size();
        std::string_view line = std::string_view(r.stderr_text).substr(at, nl - at);
        if (!line.starts_with("Warning: Permanently added ")) err.append(r.stderr_text, at, nl + 1 - at);
        at = nl + 1;
    }
    std::string detail = clean(err);
    if (detail == kScriptLostText || detail == kForeignShellText) return detail;
    // The server's shell got the script but the system would not start /bin/sh with it.
    if (detail.find("Argument list too long") != std::string::npos)
        return "The server refused the command as too long to start a shell with (Argument list too long). "
               "Shorten the command.";
    // The reader's own errors name it by the frame word: the user reads "sh" instead.
    for (std::size_t at; (at = detail.find("___VL_START_")) != std::string::npos;) {
        const std::size_t end = detail.find("___", at + 12);
        if (end == std::string::npos) break;
        detail.replace(at, end + 3 - at, "sh");
    }
    if (r.exit_code == 255) {
        if (detail.empty()) return "SSH exited with status 255 before the command ran (the connection or login failed)";
        return detail;
    }
    if (detail.empty()) detail = clean(r.stdout_text);
    if (detail.empty()) detail = fmt::format("exit status {}", r.exit_code);
    // OpenSSH's session for an expired password asks for a new one instead of running anything.
    if (detail.find("Password change required") != std::string::npos)
        return fmt::format("The server did not run the command: the account's password has expired and the "
                           "server asks for a new one first ({})",
                           detail);
    // A login shell of nologin or /bin/true, or a command that the server forces on the account, runs in
    // the script's place.
    return fmt::format("The server did not run the command: the account's login shell or a command the server "
                       "forces on it ran instead ({})",
                       detail);
}

std::optional<std::string> SshExecutor::lost_connection_error(const FramedResult& f) {
    // Without the end line, ssh's own status 255 (or its death by a signal) means the connection went away
    // under the script; a script that exited by itself early ends with its own status instead.
    if (!f.started || f.finished || (f.result.exit_code != 255 && f.result.exit_code != -1)) return std::nullopt;
    std::string_view err = f.result.stderr_text;
    std::string last;
    while (!err.empty()) {
        auto nl = err.rfind('\n', err.size() - 1);
        std::string_view line = nl == std::string_view::npos ? err : err.substr(nl + 1);
        last = std::string(trim(collector::strip_terminal_escapes(line)));
        if (!last.empty()) break;
        err = nl == std::string_view::npos ? std::string_view() : err.substr(0, nl);
    }
    return "The connection to the server was lost before the command finished" + (last.empty() ? "" : ": " + last);
}

namespace {

} // namespace

// Input meant for the script goes only to the reader that printed its ready line: a shell that a start-up
// file put in its place would read it as commands (a password as a command line). When the line does not
// come (that shell waits for the end of its input, as fish does; a start-up file reads everything; the
// login is slow) the input is held back and the child's input closed, so that such a shell reads only the
// stop line.
asio::awaitable<FedScript> SshExecutor::feed_script(std::shared_ptr<runtime::Child> child, std::string_view nonce,
                                                   std::string_view head, std::span<const char> input,
                                                   bool wait_for_ready) {
    auto ex = co_await asio::this_coro::executor;
    struct Drain {
        explicit Drain(asio::any_io_executor ex) : done(ex, 1), news(ex, 1) {}
        std::optional<std::expected<runtime::Collected, std::error_code>> result;
        Wakeup done;
        Wakeup news; // the ready line came, or the outputs ended
        std::atomic<bool> ready{false};
    };
    auto drain = std::make_shared<Drain>(ex);
    const std::string ready = ready_line(nonce);
    asio::co_spawn(
        ex,
        [](std::shared_ptr<runtime::Child> c, std::shared_ptr<Drain> d, std::string ready) -> asio::awaitable<void> {
            std::size_t looked = 0;
            auto watch = [&](std::string_view out) {
                if (d->ready) return;
                const std::size_t from = looked > ready.size() ? looked - ready.size() : 0;
                looked = out.size();
                if (out.find(ready, from) == std::string_view::npos) return;
                d->ready = true;
                d->news.try_send(boost::system::error_code{});
            };
            d->result = co_await runtime::collect(c, SshExecutor::kOutputLimit, watch);
            d->news.try_send(boost::system::error_code{});
            d->done.try_send(boost::system::error_code{});
        }(child, drain, ready),
        asio::detached);
    FedScript fed;
    auto write = [&](std::span<const char> rest) -> asio::awaitable<void> {
        while (!fed.write_failure && !rest.empty()) {
            auto n = co_await child->write_some(rest);
            if (!n) fed.write_failure = os_text(n.error());
            else if (*n == 0) fed.write_failure = "no bytes were written";
            else rest = rest.subspan(*n);
        }
    };
    co_await write(std::span<const char>(head.data(), head.size()));
    if (!fed.write_failure && (wait_for_ready || !input.empty())) {
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer timer(ex);
        timer.expires_after(kReadyWait);
        // The news channel holds one message: the ready line, or the end of the outputs.
        auto woke = co_await (drain->news.async_receive(use_tuple) || timer.async_wait(use_tuple));
        if (drain->ready) {
            co_await write(input);
        } else {
            fed.input_held_back = true;
            fed.ready_timed_out = woke.index() == 1;
        }
    }
    child->close_stdin();
    auto [ec] = co_await drain->done.async_receive(use_tuple);
    if (ec || !drain->result)
        fed.out = std::unexpected(ec ? std::error_code(ec.value(), std::system_category())
                                     : std::make_error_code(std::errc::io_error));
    else fed.out = std::move(*drain->result);
    co_return fed;
}

namespace {

// The framed script of `command` under /bin/sh in `dir`, fed on standard input; `input`, when given,
// follows it there for the command to read, else the command reads from /dev/null. With `ssh_log`, ssh
// runs verbose: its whole error output lands there, and its own log lines stay out of the result's.
asio::awaitable<std::expected<FramedResult, std::string>>
run_framed(const ServerConfig& server, const std::string& command, const std::string& dir, Sharing sharing,
           std::optional<std::span<const std::uint8_t>> input, std::string* ssh_log = nullptr) {
    if (auto bad = command_problem(server, command, dir)) co_return std::unexpected(std::move(*bad));
    const std::string nonce = SshExecutor::new_nonce();
    std::string script = SshExecutor::wrapper_script(command, dir, nonce);
    if (!input) script.insert(0, "exec </dev/null\n");
    if (auto bytes = SshExecutor::script_argument_bytes(script); bytes > kMaxArgumentBytes)
        co_return std::unexpected(too_long_text(bytes - 1));
    BaseCommand base = SshExecutor::build_base_ssh_command(server, sharing);
    if (ssh_log) base.argv.insert(base.argv.begin() + 1, "-v");
    AskpassGuard guard{base};
    Route route = co_await take_route(base);
    auto opts = base.spawn_options(SshExecutor::script_reader_command(nonce));
    auto invoke_error = [](const std::error_code& ec) {
        return fmt::format("Failed to invoke local SSH client: {}. Ensure OpenSSH is installed.", os_text(ec));
    };
    auto child = runtime::Child::spawn(co_await asio::this_coro::executor, opts);
    if (!child) co_return std::unexpected(invoke_error(child.error()));
    const auto data = input.value_or(std::span<const std::uint8_t>());
    auto fed = co_await SshExecutor::feed_script(
        *child, nonce, SshExecutor::script_input(script, nonce),
        std::span<const char>(reinterpret_cast<const char*>(data.data()), data.size()));
    auto& out = fed.out;
    base.remove_askpass();
    if (!out) co_return std::unexpected(invoke_error(out.error()));
    if (out->over_limit) {
        // The shared connection keeps the channel of a killed client open, so a command that still writes
        // would block there for good: its process group on the server is ended as well.
        auto stopped =
            co_await SshExecutor::exec_framed(server, SshExecutor::stop_remote_script(nonce), std::nullopt, sharing);
        if (!stopped || !stopped->finished)
            co_return std::unexpected(fmt::format(
                "Command output exceeded the 64 MiB limit; this client stopped reading, but the command could not be "
                "ended on the server{}",
                stopped ? std::string() : ": " + stopped.error()));
        co_return std::unexpected(std::string("Command output exceeded the 64 MiB limit; the command was stopped."));
    }
    std::string err = utf8::lossy(std::move(out->err));
    if (ssh_log) {
        *ssh_log = err;
        err = split_ssh_log(*ssh_log).second;
    }
    FramedResult f = SshExecutor::unframe(nonce, utf8::lossy(std::move(out->out)), std::move(err),
                                          out->status.exit_code(), dir);
    f.nonce = nonce;
    // A script that started after the wait for it ran out found no input: it must not pass for one that
    // read what was meant for it.
    if (f.started && fed.ready_timed_out)
        co_return std::unexpected(fmt::format(
            "The server took more than {} seconds to start the command, so its input was not sent",
            std::chrono::duration_cast<std::chrono::seconds>(kReadyWait).count()));
    co_return f;
}

} // namespace

asio::awaitable<std::expected<FramedResult, std::string>>
SshExecutor::exec_framed(const ServerConfig& server, std::string command, std::optional<std::string> cwd,
                         Sharing sharing) {
    std::string dir = cwd ? std::move(*cwd) : std::string("~");
    if (trim(command) == "clear") {
        FramedResult f;
        f.started = f.finished = true;
        f.result.stdout_text = "\x1b[2J\x1b[H";
        f.result.exit_code = 0;
        f.result.cwd = dir;
        co_return f;
    }
    auto f = co_await run_framed(server, command, dir, sharing, std::nullopt);
    if (f && !f->started) co_return std::unexpected(not_started_error(f->result));
    co_return f;
}

asio::awaitable<std::expected<FramedResult, std::string>>
SshExecutor::exec_framed_with_input(const ServerConfig& server, std::string command,
                                    std::span<const std::uint8_t> input) {
    co_return co_await run_framed(server, command, "~", Sharing::Shared, input);
}

asio::awaitable<std::expected<SshExecResult, std::string>>
SshExecutor::exec_command(const ServerConfig& server, std::string command, std::optional<std::string> cwd,
                          Sharing sharing) {
    auto f = co_await exec_framed(server, std::move(command), std::move(cwd), sharing);
    if (!f) co_return std::unexpected(std::move(f.error()));
    if (auto lost = lost_connection_error(*f)) co_return std::unexpected(std::move(*lost));
    co_return std::move(f->result);
}

asio::awaitable<std::expected<void, std::string>>
SshExecutor::upload_file(const ServerConfig& server, std::string remote_path, std::vector<std::uint8_t> data) {
    if (auto bad = upload_problem(server, remote_path)) co_return std::unexpected(std::move(*bad));
    BaseCommand base = build_base_ssh_command(server);
    AskpassGuard guard{base};
    Route route = co_await take_route(base);
    // The start line on the error output marks where the login shell's start-up chatter ends.
    const std::string nonce = new_nonce();
    const std::string start = start_line(nonce);
    auto opts = base.spawn_options(script_reader_command(nonce));
    // The data comes after a "go" line: a script that starts after the wait for it ran out gets no data and
    // must leave the file as it is, never empty it.
    const std::string head = script_input("printf '%s\\n' " + shell_quote(start.substr(0, start.size() - 1)) +
                                              " >&2; IFS= read -r __kgo && [ \"$__kgo\" = go ] && cat > " +
                                              shell_quote(remote_path),
                                          nonce);
    static constexpr std::uint8_t kGo[] = {'g', 'o', '\n'};
    data.insert(data.begin(), std::begin(kGo), std::end(kGo));
    auto spawned = runtime::Child::spawn(co_await asio::this_coro::executor, opts);
    if (!spawned) co_return std::unexpected(fmt::format("Failed to invoke SSH for file transfer: {}",
                                                        os_text(spawned.error())));
    auto fed = co_await feed_script(*spawned, nonce, head,
                                    std::span<const char>(reinterpret_cast<const char*>(data.data()), data.size()));
    base.remove_askpass();
    auto& out = fed.out;
    if (fed.write_failure && !(out && utf8::lossy(out->out).find(foreign_line(nonce)) != std::string::npos))
        co_return std::unexpected(fmt::format("Failed to stream file data over SSH: {}", *fed.write_failure));
    if (!out) co_return std::unexpected(fmt::format("SSH transfer wait error: {}", os_text(out.error())));
    if (!out->status.signaled && out->status.code == 0 && !out->over_limit && !fed.input_held_back)
        co_return std::expected<void, std::string>{};
    std::string err = utf8::lossy(out->err);
    if (auto at = err.find(start); at != std::string::npos) {
        err.erase(0, at + start.size());
        // cat itself fails with its own status; ssh's 255 (or its death) means the connection went away.
        if (out->status.signaled || out->status.code == 255) {
            std::string why(trim(collector::strip_terminal_escapes(err)));
            err = "the connection to the server was lost before the upload finished" + (why.empty() ? "" : ": " + why);
        }
        if (fed.ready_timed_out)
            err = fmt::format("the server took more than {} seconds to start the command, so no data was sent",
                              std::chrono::duration_cast<std::chrono::seconds>(kReadyWait).count());
    } else {
        SshExecResult never;
        never.exit_code = out->status.exit_code();
        never.stdout_text = utf8::lossy(out->out);
        never.stderr_text = never.stdout_text.find(foreign_line(nonce)) != std::string::npos
                                ? std::string(kForeignShellText)
                                : std::move(err);
        err = not_started_error(never);
    }
    co_return std::unexpected(fmt::format("Upload failed: {}", err));
}

namespace {

using ProbeResult = std::expected<std::pair<SystemInfo, LiveMetrics>, std::string>;

// The probe's answer from its framed run.
ProbeResult probe_answer(const ServerConfig& server, std::expected<FramedResult, std::string> f) {
    if (!f) return std::unexpected(std::move(f.error()));
    const SshExecResult& r = f->result;
    if (r.exit_code != 0 && r.stdout_text.empty())
        return std::unexpected(fmt::format("SSH probe failed with exit code {}: {}", r.exit_code,
                                           collector::strip_terminal_escapes(r.stderr_text)));
    // A sample read from part of the output would be zeros passed off as figures.
    if (auto lost = SshExecutor::lost_connection_error(*f)) {
        if (!lost->empty()) (*lost)[0] = static_cast<char>(std::tolower(static_cast<unsigned char>((*lost)[0])));
        return std::unexpected("The system information was cut short: " + *lost);
    }
    if (auto missing = SshExecutor::probe_output_problem(r.stdout_text))
        return std::unexpected("The system information the server sent is incomplete: " + *missing);
    return SshExecutor::parse_probe_output(server.host, server.host, r.stdout_text);
}

asio::awaitable<ProbeResult> run_probe(const ServerConfig& server, Sharing sharing) {
    auto f = co_await SshExecutor::exec_framed(server, std::string(SshExecutor::probe_script()), std::nullopt, sharing);
    co_return probe_answer(server, std::move(f));
}

// One run of the probe that every caller for the same server arriving meanwhile shares.
struct ProbeFlight {
    std::mutex mu;
    std::optional<ProbeResult> result;
    std::vector<std::shared_ptr<Wakeup>> waiters;
};

std::mutex g_flights_mu;
std::map<std::string, std::shared_ptr<ProbeFlight>> g_flights;

} // namespace

asio::awaitable<ProbeAttempt> SshExecutor::probe_login(const ServerConfig& server) {
    std::string log;
    auto f = co_await run_framed(server, std::string(probe_script()), "~", Sharing::Private, std::nullopt, &log);
    if (f && !f->started) f = std::unexpected(not_started_error(f->result));
    co_return ProbeAttempt{probe_answer(server, std::move(f)), read_login_trace(log)};
}

asio::awaitable<std::expected<std::pair<SystemInfo, LiveMetrics>, std::string>>
SshExecutor::probe_server(const ServerConfig& server, Sharing sharing) {
    // A probe that must make its own connection shares nothing.
    if (sharing == Sharing::Private) co_return co_await run_probe(server, sharing);
    const std::string key = fmt::format("{}\x1f{}\x1f{}\x1f{}\x1f{}", server.id, server.username, server.host,
                                        server.port, server.key_path.value_or(""));
    std::shared_ptr<ProbeFlight> flight;
    bool leader = false;
    {
        std::lock_guard lock(g_flights_mu);
        auto& f = g_flights[key];
        if (!f) {
            f = std::make_shared<ProbeFlight>();
            leader = true;
        }
        flight = f;
    }
    if (!leader) {
        auto wakeup = std::make_shared<Wakeup>(co_await asio::this_coro::executor, 1);
        // The leader wakes only waiters that still wait: one whose task was torn down unwaited (its
        // io_context went away first) leaves a channel no one may send to.
        struct Unregister {
            ProbeFlight& flight;
            const std::shared_ptr<Wakeup>& w;
            ~Unregister() {
                std::lock_guard lock(flight.mu);
                std::erase(flight.waiters, w);
            }
        };
        {
            std::lock_guard lock(flight->mu);
            if (flight->result) co_return *flight->result;
            flight->waiters.push_back(wakeup);
        }
        Unregister unregister{*flight, wakeup};
        auto [woke] = co_await wakeup->async_receive(use_tuple);
        std::lock_guard lock(flight->mu);
        if (woke || !flight->result) co_return ProbeResult(std::unexpected(std::string("The probe was interrupted")));
        co_return *flight->result;
    }

    // Whatever ends the run, the others get an answer and later callers start a new one.
    struct Land {
        const std::string& key;
        ProbeFlight& flight;
        std::optional<ProbeResult> result;
        ~Land() {
            {
                std::lock_guard lock(g_flights_mu);
                g_flights.erase(key);
            }
            std::lock_guard lock(flight.mu);
            flight.result = result ? std::move(*result) : ProbeResult(std::unexpected(std::string("The probe was interrupted")));
            for (auto& w : flight.waiters) w->try_send(boost::system::error_code{});
        }
    } land{key, *flight, std::nullopt};
    auto r = co_await run_probe(server, sharing);
    land.result = r;
    co_return r;
}

} // namespace kc::ssh
