#include "kc/commands/files_build.hpp"

#include <fmt/format.h>
#include <random>

#include "kc/collector/file_listing.hpp"
#include "kc/collector/files_text.hpp"
#include "kc/commands/files_shell.hpp"

namespace kc::commands {

bool is_blank(std::string_view text) { return collector::unicode_ws::trim(text).empty(); }

std::string listing_dir_text(std::string_view dir_path) {
    return is_blank(dir_path) ? std::string("~") : std::string(dir_path);
}

// `command ls` so that no alias of the login shell changes the listing's form.
std::string list_directory_command(std::string_view dir_path) {
    std::string cd = is_blank(dir_path) ? std::string("cd") : "cd " + path_operand(dir_path);
    // An `ls` without --time-style (BusyBox) gets its own forms, announced by the marker line.
    return cd + " 2>/dev/null && if command ls -d --time-style=+%Y . >/dev/null 2>&1; then "
                "command ls -la --time-style='+%Y-%m-%d %H:%M:%S' 2>/dev/null; else printf '%s\\n' " +
           std::string(collector::kFullTimeListingMarker) +
           "; if command ls -d --full-time . >/dev/null 2>&1; then command ls -la --full-time 2>/dev/null; "
           "else command ls -lae 2>/dev/null; fi; fi";
}

std::string read_file_command(std::string_view file_path) {
    return fmt::format("head -c {} -- {} 2>/dev/null", kReadLimitBytes, shell_word(file_path));
}

std::string upload_temp_path(std::string_view target) {
    std::random_device rd;
    std::uint64_t r = (std::uint64_t(rd()) << 32) | rd();
    return fmt::format("{}.kc-part-{:016x}", target, r);
}

// Beside the target when its directory lets us create files there; otherwise (a writable file in a
// directory we cannot write) a private temp file of the server's. Prints the path it made. (`true`, not
// `:`: a failed redirection of a special builtin would end the shell.)
std::string create_temp_command(std::string_view temp) {
    std::string t = shell_word(temp);
    return fmt::format("umask 077; if true 2>/dev/null > {}; then printf '%s\\n' {}; else mktemp; fi", t, t);
}

// Hang-ups and broken pipes are ignored so the copy finishes even if the connection drops meanwhile.
std::string replace_from_temp_command(std::string_view temp, std::string_view target) {
    std::string t = shell_word(temp);
    return fmt::format("trap '' HUP PIPE; cat -- {} > {}; s=$?; rm -f -- {}; [ $s -eq 0 ]", t, shell_word(target), t);
}

std::string remove_temp_command(std::string_view temp) { return "rm -f -- " + shell_word(temp); }

} // namespace kc::commands
