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

// The user name without spaces, double quotes, "$", "&", single quotes, ";", backquotes and "|".
std::string clean_target_username(std::string_view raw);

// The script run by sh on the server; it reads the current and the new password from its standard input.
std::string password_change_script(std::string_view target);

// The remote command handed to the login shell: sh -c with the script as one quoted argument.
// With a `nonce`, the script first prints its start line on both streams (see SshExecutor::unframe).
std::string password_change_remote_command(std::string_view target, std::string_view nonce = {});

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
