#pragma once
// Changing an account's password on a server: the script, its input, and the operation itself.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kc/protocol/records.hpp"
#include "kc/secrets/secret_string.hpp"

namespace kc::ssh {

// The account to change: the name without blanks around it, or the refusal's text for a name that holds
// nothing usable, begins with "-" or holds a character that useradd refuses (a blank, a control character,
// a shell character, ":", ",", "/", "\\").
std::expected<std::string, std::string> target_username(std::string_view raw);

// The script run by sh on the server; it reads the current and the new password from its standard input.
std::string password_change_script(std::string_view target);

// The script framed by its start and end lines of `nonce` (see SshExecutor::unframe); it reaches the
// server's /bin/sh through SshExecutor::script_reader_command, the passwords after it on the same input once
// that sh has said it holds the script (SshExecutor::feed_script).
std::string password_change_framed_script(std::string_view target, std::string_view nonce);

// What the script reads: the current password (or nothing), a line feed, the new password, a line feed.
secrets::SecretString password_lines(std::string_view current, std::string_view next);

// Passwords travel one per line, so a line break or NUL inside one would change what the server sets.
bool password_fits_line(std::string_view password);

// Runs the script on the server through its own `ssh` child, the passwords on the child's input only.
// Answers the success message or the error text.
boost::asio::awaitable<std::expected<std::string, std::string>>
change_user_password(const ServerConfig& server, std::string_view target_username,
                     const std::optional<std::string>& current_password, std::string_view new_password);

} // namespace kc::ssh
