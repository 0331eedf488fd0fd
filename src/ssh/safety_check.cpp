#include "kc/ssh/safety_check.hpp"
#include "kc/collector/text.hpp"

#include <array>
#include <cstdint>

namespace kc::ssh {

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

CommandSafetyCheck hit(std::string_view pattern, const char* explanation) {
    return CommandSafetyCheck{true, std::string(pattern), std::string(explanation)};
}

} // namespace

CommandSafetyCheck TerminalSafetyChecker::check_command(std::string_view command) {
    const std::string_view t = collector::trim(command);

    if (starts_with(t, "rm ") &&
        (contains(t, "-rf /") || contains(t, "-fr /") || contains(t, "-rf ~") || contains(t, "-rf /*")))
        return hit("rm -rf /", "This command will recursively delete root filesystem or home directory files.");
    if (starts_with(t, "mkfs"))
        return hit("mkfs", "This command formats a disk partition and will permanently erase existing data.");
    if (starts_with(t, "dd ") && contains(t, "of=/dev/"))
        return hit("dd of=/dev/*", "This command writes directly to a raw disk device and can destroy the partition "
                                   "table or filesystem.");
    static constexpr std::array<std::string_view, 6> power = {"reboot", "shutdown", "poweroff",
                                                              "halt",   "init 0",   "init 6"};
    for (auto p : power)
        if (t == p) return hit(t, "This command will immediately shut down or reboot the remote server.");
    if (starts_with(t, "shutdown "))
        return hit(t, "This command will immediately shut down or reboot the remote server.");
    if (contains(t, ":(){ :|:& };:"))
        return hit("fork bomb", "This command spawns infinite background processes to freeze the operating system.");
    if (starts_with(t, "chmod ") && (contains(t, "-R 777 /") || contains(t, "777 -R /")))
        return hit("chmod -R 777 /", "This command makes all files on the system globally writable, severely "
                                     "compromising system security.");
    return CommandSafetyCheck{};
}

} // namespace kc::ssh
