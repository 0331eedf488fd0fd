/*
 * Readies values for remote command lines. Order matters: home_relative must see the raw path,
 * because once shell_word or path_operand has quoted it the shell no longer expands "~".
 */
#include "kc/commands/files_shell.hpp"

#include "kc/ssh/arguments.hpp"
#include "kc/ssh/executor.hpp"

namespace kc::commands {

std::string shell_word(std::string_view value) { return ssh::shell_quote(value); }

std::string path_operand(std::string_view path) {
    if (!path.empty() && path.front() == '-') return shell_word("./" + std::string(path));
    return shell_word(path);
}

std::string home_relative(std::string_view path) {
    if (path == "~") return ".";
    if (!path.starts_with("~/")) return std::string(path);
    // Drops the "~", then each slash after it: "~//etc" becomes "etc", where a slash left over
    // would name the absolute "/etc".
    path.remove_prefix(1);
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return path.empty() ? std::string(".") : std::string(path);
}

std::optional<std::string> nul_problem(std::string_view value, std::string_view what) {
    return ssh::nul_text_problem(value, what);
}

} // namespace kc::commands
