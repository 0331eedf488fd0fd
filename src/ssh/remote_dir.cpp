#include "kc/ssh/remote_dir.hpp"

#include "kc/collector/files_text.hpp"
#include "kc/ssh/executor.hpp"

namespace kc::ssh {

namespace {
// "~/x" as the part after the home folder ("x"); other paths unchanged.
std::string_view after_home(std::string_view dir) {
    if (!dir.starts_with("~/")) return dir;
    dir.remove_prefix(1);
    while (!dir.empty() && dir.front() == '/') dir.remove_prefix(1);
    return dir;
}
} // namespace

bool is_home_dir(std::string_view dir) {
    return collector::unicode_ws::trim(dir).empty() || dir == "~" || (dir.starts_with("~/") && after_home(dir).empty());
}

std::string cd_command(std::string_view dir) {
    // A bare `cd` ignores CDPATH; an operand that begins with "/" or "./" never consults it, and is never an
    // option (not even "-", which is the previous folder). The assignments keep it so if a shell thinks
    // otherwise.
    const std::string cd = "CDPATH= cd";
    if (is_home_dir(dir)) return cd;
    if (dir.starts_with('/')) return cd + " " + shell_quote(dir);
    return "{ " + cd + " && " + cd + " " + shell_quote("./" + std::string(after_home(dir))) + "; }";
}

} // namespace kc::ssh
