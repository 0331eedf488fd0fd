#include "kc/commands/files_shell.hpp"

namespace kc::commands {

std::string shell_word(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 2);
    out += '\'';
    for (char c : value) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    out += '\'';
    return out;
}

std::string path_operand(std::string_view path) {
    if (!path.empty() && path.front() == '-') return shell_word("./" + std::string(path));
    return shell_word(path);
}

} // namespace kc::commands
