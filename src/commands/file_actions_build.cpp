#include "kc/commands/file_actions_build.hpp"

#include <fmt/format.h>

#include "kc/commands/files_shell.hpp"

namespace kc::commands {

// The folder and the last component of `path`, as dirname and basename give them. Worked out here: a
// shell's $(dirname …) would drop a name's trailing line feeds and so name another file.
std::pair<std::string, std::string> parent_and_name(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return {".", std::string(path)};
    std::string_view name = path.substr(slash + 1), parent = path.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
    if (parent.empty()) parent = "/";
    if (name.empty()) name = "/";
    return {std::string(parent), std::string(name)};
}

namespace {
// GNU tar reads an archive name with a colon before any slash ("backup 12:00.tar.gz") as host:file and
// reaches for a remote host; "./" keeps every relative name local (and no name can be an option).
std::string tar_archive_operand(std::string_view path) {
    if (path.starts_with('/')) return shell_word(path);
    return shell_word("./" + std::string(path));
}
} // namespace

std::string unzip_pattern_escaped(std::string_view path) {
    const auto slash = path.rfind('/');
    const std::size_t from = slash == std::string_view::npos ? 0 : slash + 1;
    std::string out(path.substr(0, from));
    out.reserve(path.size() + 8);
    for (char c : path.substr(from)) {
        if (c == '\\') {
            out += "[\\\\]"; // in a class too, a backslash escapes the next character
        } else if (c == '*' || c == '?' || c == '[') {
            out += '[';
            out += c;
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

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
    if (action == "archive") {
        // "dir/" archives to "dir.tar.gz" beside the folder, not to "dir/.tar.gz" inside it.
        std::string_view base = path;
        while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
        std::string archive = dest ? *dest : std::string(base) + ".tar.gz";
        const auto [parent, name] = parent_and_name(path);
        // GNU tar reads backslash escapes in the names it is given (the name `x\n` would archive "x<LF>");
        // BusyBox tar knows no such option and takes names as they are.
        return fmt::format("nq=; if tar --no-unquote --version >/dev/null 2>&1; then nq=--no-unquote; fi; "
                           "tar $nq -czf {} -C {} -- {}",
                           tar_archive_operand(archive), path_operand(parent), shell_word(name));
    }
    if (action == "extract") {
        const std::string parent = path_operand(parent_and_name(path).first);
        if (path.ends_with(".zip")) {
            // Info-ZIP reads the archive's name as a pattern ("x[1].zip" would open "x1.zip") unless its
            // pattern characters are escaped (the folders before it are taken as they are); BusyBox unzip
            // takes the name as it is.
            return fmt::format("case $(unzip 2>&1) in UnZip*) unzip -o {} -d {} ;; *) unzip -o {} -d {} ;; esac",
                               path_operand(unzip_pattern_escaped(path)), parent, path_operand(path), parent);
        }
        return fmt::format("tar -xzf {} -C {}", tar_archive_operand(path), parent);
    }
    if (action == "mkdir") return "mkdir -p -- " + p;
    if (action == "touch") return "touch -- " + p;
    return std::unexpected(fmt::format("Unsupported file action: {}", action));
}

} // namespace kc::commands
