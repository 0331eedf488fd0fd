#include <boost/asio/this_coro.hpp>
#include "kc/protocol/utf8.hpp"

#include "kc/collector/files_text.hpp"
#include "kc/collector/text.hpp"
#include "kc/runtime/child.hpp"
#include "kc/ssh/executor.hpp"
#include "kc/ssh/password_change.hpp"

namespace kc::ssh {

namespace {

namespace asio = boost::asio;

// The password-prompt program goes away on every path once the child is done with it.
struct PromptGuard {
    BaseCommand& base;
    ~PromptGuard() { base.remove_askpass(); }
};

std::string trimmed_text(std::string_view bytes) {
    std::string text = utf8::lossy(bytes);
    return std::string(collector::unicode_ws::trim(text));
}

} // namespace

asio::awaitable<std::expected<std::string, std::string>>
change_user_password(const ServerConfig& server, std::string_view target_username,
                     const std::optional<std::string>& current_password, std::string_view new_password) {
    using Result = std::expected<std::string, std::string>;
    if (collector::unicode_ws::trim(new_password).empty())
        co_return Result(std::unexpect, "New password cannot be empty.");
    if (!password_fits_line(new_password) || (current_password && !password_fits_line(*current_password)))
        co_return Result(std::unexpect, "Passwords cannot contain line breaks or NUL characters.");
    auto checked = kc::ssh::target_username(target_username);
    if (!checked) co_return Result(std::unexpect, std::move(checked.error()));
    const std::string target = std::move(*checked);

    BaseCommand base = SshExecutor::build_base_ssh_command(server);
    PromptGuard prompt{base};
    auto ex = co_await asio::this_coro::executor;
    const std::string nonce = SshExecutor::new_nonce();
    // The script goes to the server's /bin/sh on standard input, the password lines after it once that sh
    // holds the script: no awk or other tool is needed to get it there, and no password stands on any
    // command line.
    auto child = runtime::Child::spawn(ex, base.spawn_options(SshExecutor::script_reader_command(nonce)));
    if (!child) co_return Result(std::unexpect, "Failed to spawn SSH process: " + child.error().message());

    // The passwords go only to the reader that said it holds the script (see SshExecutor::feed_script).
    const secrets::SecretString lines =
        password_lines(current_password ? std::string_view(*current_password) : std::string_view(), new_password);
    auto fed = co_await SshExecutor::feed_script(
        *child, nonce, SshExecutor::script_input(password_change_framed_script(target, nonce), nonce),
        std::span<const char>(lines.expose().data(), lines.size()), true);
    base.remove_askpass();
    if (!fed.out) co_return Result(std::unexpect, "SSH wait error while changing password: " + fed.out.error().message());
    const runtime::Collected& done = *fed.out;
    if (fed.write_failure) {
        // ssh may have ended before it read a byte because the connection or login failed: then its own
        // message is the answer.
        auto framed = SshExecutor::unframe(nonce, done.out, done.err, done.status.exit_code(), "");
        if (!framed.started)
            co_return Result(std::unexpect, "Remote password update failed: " + SshExecutor::not_started_error(framed.result));
        co_return Result(std::unexpect, "Failed to stream password payload over SSH: " + *fed.write_failure);
    }
    if (fed.ready_timed_out) {
        auto framed = SshExecutor::unframe(nonce, done.out, done.err, done.status.exit_code(), "");
        if (!framed.started)
            co_return Result(std::unexpect, "Remote password update failed: " + SshExecutor::not_started_error(framed.result));
        co_return Result(std::unexpect,
                         "Remote password update failed: the server took too long to start the command, so the "
                         "passwords were not sent and the password was not changed");
    }

    // Only the script's own end line, with passwd's (or chpasswd's) success as its status, says that the
    // password was changed. What the login shell's start-up files printed before the script began is no
    // part of the answer.
    auto framed = SshExecutor::unframe(nonce, std::string(done.out), std::string(done.err), done.status.exit_code(), "");
    if (!framed.started)
        co_return Result(std::unexpect, "Remote password update failed: " + SshExecutor::not_started_error(framed.result));
    if (!framed.finished) {
        std::string why = trimmed_text(collector::strip_terminal_escapes(framed.result.stderr_text));
        co_return Result(std::unexpect,
                         "Remote password update failed: the connection ended before the server reported the "
                         "outcome, so the password may or may not have changed" +
                             (why.empty() ? std::string() : " (" + why + ")"));
    }
    if (framed.result.exit_code != 0) {
        std::string detail = trimmed_text(collector::strip_terminal_escapes(framed.result.stderr_text));
        if (detail.empty()) detail = trimmed_text(collector::strip_terminal_escapes(framed.result.stdout_text));
        if (detail.empty()) detail = "Exit code " + std::to_string(framed.result.exit_code);
        co_return Result(std::unexpect, "Remote password update failed: " + detail);
    }
    co_return "Password for user '" + target + "' was successfully changed on the remote server.";
}

} // namespace kc::ssh
