#include "kc/commands/network_build.hpp"

#include <fmt/format.h>

#include "kc/collector/files_text.hpp"
#include "kc/commands/files_shell.hpp"

namespace kc::commands {

// BusyBox netstat knows no -p: without ss, the listening sockets come without their processes. When no
// firewall tool answers, the box says why rather than show nothing, which would read as a firewall without
// rules: none is installed (also looked for in the sbin folders, which a user's PATH often lacks), the
// account is not root, or, for root, what the tool said.
std::string_view network_overview_script() {
    return "echo \"===IF_START===\"; ip -br a 2>/dev/null || ifconfig 2>/dev/null; "
           "echo \"===ROUTE_START===\"; ip route 2>/dev/null || route -n 2>/dev/null; "
           "echo \"===LISTEN_START===\"; ss -tulpn 2>/dev/null || netstat -tulpn 2>/dev/null || netstat -tuln 2>/dev/null; "
           "echo \"===ESTAB_START===\"; ss -tun 2>/dev/null || netstat -tun 2>/dev/null; "
           "echo \"===FW_START===\"; ufw status 2>/dev/null || iptables -L -n 2>/dev/null || "
           "{ f=; for t in ufw iptables; do { command -v $t || [ -x /usr/sbin/$t ] || [ -x /sbin/$t ]; } "
           ">/dev/null 2>&1 && f=$t; done; "
           "if [ -z \"$f\" ]; then echo 'No firewall tool found (neither ufw nor iptables is installed)'; "
           "elif [ \"$(id -u)\" != 0 ]; then echo 'Firewall rules could not be read (needs root)'; "
           "else echo \"Firewall rules could not be read ($f failed):\"; "
           "if [ $f = ufw ]; then ufw status; else iptables -L -n; fi 2>&1 | head -n 3; fi; }; "
           "echo \"===NET_END===\"";
}

// A target beginning with "-" would reach the tool as an option.
std::expected<std::string, std::string> check_diagnostic_target(std::string_view target) {
    std::string_view t = collector::unicode_ws::trim(target);
    if (t.find_first_of(";&|$`") != std::string_view::npos || t.starts_with('-'))
        return std::unexpected(std::string("Invalid characters in diagnostic target."));
    return std::string(t);
}

std::optional<std::string> diagnostic_command(std::string_view tool, std::string_view target) {
    const std::string t = shell_word(target);
    if (tool == "ping") return fmt::format("ping -c 4 {} 2>&1", t);
    if (tool == "traceroute") return fmt::format("traceroute -m 15 {} 2>&1 || tracepath {} 2>&1", t, t);
    if (tool == "dig") return fmt::format("dig {} 2>&1 || nslookup {} 2>&1", t, t);
    // -sS: no progress meter in the output, but errors still.
    if (tool == "curl") return fmt::format("curl -sS -I -m 8 {} 2>&1", t);
    return std::nullopt;
}

} // namespace kc::commands
