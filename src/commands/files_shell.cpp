#include "kc/commands/files_shell.hpp"

#include "kc/ssh/executor.hpp"

namespace kc::commands {

std::string shell_word(std::string_view value) { return ssh::shell_quote(value); }

std::string path_operand(std::string_view path) {
    if (!path.empty() && path.front() == '-') return shell_word("./" + std::string(path));
    return shell_word(path);
}

} // namespace kc::commands
