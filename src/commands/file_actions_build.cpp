#include "kc/commands/file_actions_build.hpp"

#include <fmt/format.h>

#include "kc/commands/files_shell.hpp"

namespace kc::commands {

// "--" ends the options of every tool that takes it; paths handed to a tool that does not (or to an
// option's argument) get "./" before a leading "-". "~/…" paths are taken from the home directory.
std::expected<std::string, std::string> file_action_command(std::string_view action, std::string_view path_in,
                                                            const std::optional<std::string>& dest_in) {
    const std::string path = home_relative(path_in);
    const std::optional<std::string> dest = dest_in ? std::optional(home_relative(*dest_in)) : std::nullopt;
    const std::string p = shell_word(path);
    if (action == "delete") {
        // rm -f answers success for a path that is not there; deleting it must not.
        return fmt::format("if [ ! -e {0} ] && [ ! -L {0} ]; then "
                           "printf '%s: No such file or directory\\n' {0} >&2; exit 1; fi; rm -rf -- {0}",
                           p);
    }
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
        // "dir/" archives to "dir.tar.gz" beside the folder, not to "dir/.tar.gz" inside it.
        std::string_view base = path;
        while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
        std::string archive = dest ? *dest : std::string(base) + ".tar.gz";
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
