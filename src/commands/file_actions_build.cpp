#include "kc/commands/file_actions_build.hpp"

#include <fmt/format.h>

#include "kc/commands/files_shell.hpp"

namespace kc::commands {

// "--" ends the options of every tool that takes it; paths handed to a tool that does not (or to an
// option's argument) get "./" before a leading "-".
std::expected<std::string, std::string> file_action_command(std::string_view action, std::string_view path,
                                                            const std::optional<std::string>& dest) {
    const std::string p = shell_word(path);
    if (action == "delete") return "rm -rf -- " + p;
    if (action == "rename" || action == "move") {
        if (!dest) return std::unexpected(std::string("Destination path required for move"));
        return fmt::format("mv -- {} {}", p, shell_word(*dest));
    }
    if (action == "copy") {
        if (!dest) return std::unexpected(std::string("Destination path required for copy"));
        return fmt::format("cp -r -- {} {}", p, shell_word(*dest));
    }
    const std::string op = path_operand(path);
    if (action == "archive") {
        std::string archive = dest ? *dest : std::string(path) + ".tar.gz";
        return fmt::format("tar -czf {} -C \"$(dirname -- {})\" -- \"$(basename -- {})\"", path_operand(archive), op,
                           op);
    }
    if (action == "extract") {
        if (path.ends_with(".zip")) return fmt::format("unzip -o {} -d \"$(dirname -- {})\"", op, op);
        return fmt::format("tar -xzf {} -C \"$(dirname -- {})\"", op, op);
    }
    if (action == "mkdir") return "mkdir -p -- " + p;
    if (action == "touch") return "touch -- " + p;
    return std::unexpected(fmt::format("Unsupported file action: {}", action));
}

} // namespace kc::commands
