/*
 * Matches one command line against a fixed list of destructive patterns and returns the first
 * match with an explanation for the user. The line is trimmed, then the tests run from top to
 * bottom, so a line that fits several of them reports the earliest. The first tests are plain
 * prefix, substring and equality comparisons; the last one scans for shell history use with a
 * quote-aware walk and a search for command words. No state is kept between calls.
 */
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

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A `!` the shell's history expansion takes: not inside single quotes, not escaped, not before a blank, `=`, `(`
// or a closing double quote, and not the `$!`, `${!name}` or `[!…]` forms, which the shell leaves alone.
bool expands_history(std::string_view t) {
    // At most one of the two flags is set: a single quote inside double quotes is plain text, and
    // inside single quotes everything up to the closing quote is skipped.
    bool single = false, dbl = false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        // Comes before the backslash test because a backslash is literal inside single quotes: in
        // '\' the second quote already closes the string.
        if (single) {
            if (c == '\'') single = false;
            continue;
        }
        if (c == '\\') {
            ++i;
            continue;
        }
        if (c == '\'' && !dbl) single = true;
        else if (c == '"') dbl = !dbl;
        else if (c == '!') {
            if (i + 1 == t.size()) continue;
            const char next = t[i + 1];
            // The closing quote counts only inside double quotes, so "hi!" passes while !"x
            // outside them is taken as an expansion.
            if (blank(next) || next == '=' || next == '(' || (dbl && next == '"')) continue;
            if (i > 0 && (t[i - 1] == '$' || t[i - 1] == '[')) continue;
            if (i > 1 && t[i - 1] == '{' && t[i - 2] == '$') continue;
            return true;
        }
    }
    return false;
}

// `fc` as a command word (at the start or after a separator), unless it only lists (`fc -l`, `fc -ln`).
bool runs_fc(std::string_view t) {
    for (std::size_t at = t.find("fc"); at != std::string_view::npos; at = t.find("fc", at + 1)) {
        std::size_t before = at;
        while (before > 0 && blank(t[before - 1])) --before;
        // In `ls; fc 12` the blank before fc is stepped over and `;` is found, so it is a command
        // word; in `echo fc` the `o` rules it out.
        const bool command_word = before == 0 || std::string_view(";&|({`").find(t[before - 1]) != std::string_view::npos;
        const std::size_t after = at + 2;
        // The character after the name must end the word, which keeps `fcntl` from matching.
        if (!command_word || (after < t.size() && !blank(t[after]) && t[after] != ';' && t[after] != '&' &&
                              t[after] != '|' && t[after] != ')'))
            continue;
        std::size_t word = after;
        while (word < t.size() && blank(t[word])) ++word;
        std::size_t end = word;
        while (end < t.size() && !blank(t[end])) ++end;
        const std::string_view option = t.substr(word, end - word);
        // A bare `fc` gives an empty option and so does not count as listing; the size test also
        // guards option[0].
        const bool lists = option.size() > 1 && option[0] == '-' && option.find('l') != std::string_view::npos &&
                           option.find_first_not_of("-lnr") == std::string_view::npos;
        // A listing call does not end the search, since a later fc on the same line may still run
        // something.
        if (!lists) return true;
    }
    return false;
}

} // namespace

CommandSafetyCheck TerminalSafetyChecker::check_command(std::string_view command) {
    const std::string_view t = collector::trim(command);

    if (starts_with(t, "rm ") &&
        (contains(t, "-rf /") || contains(t, "-fr /") || contains(t, "-rf ~") || contains(t, "-rf /*")))
        return hit("rm -rf /", "This command will recursively delete root filesystem or home directory files.");
    // No blank is required after the name, so forms such as mkfs.ext4 match too.
    if (starts_with(t, "mkfs"))
        return hit("mkfs", "This command formats a disk partition and will permanently erase existing data.");
    if (starts_with(t, "dd ") && contains(t, "of=/dev/"))
        return hit("dd of=/dev/*", "This command writes directly to a raw disk device and can destroy the partition "
                                   "table or filesystem.");
    static constexpr std::array<std::string_view, 6> power = {"reboot", "shutdown", "poweroff",
                                                              "halt",   "init 0",   "init 6"};
    // Whole-line equality, so `init 3` passes; shutdown with arguments is handled by the prefix
    // test below.
    for (auto p : power)
        if (t == p) return hit(t, "This command will immediately shut down or reboot the remote server.");
    if (starts_with(t, "shutdown "))
        return hit(t, "This command will immediately shut down or reboot the remote server.");
    if (contains(t, ":(){ :|:& };:"))
        return hit("fork bomb", "This command spawns infinite background processes to freeze the operating system.");
    if (starts_with(t, "chmod ") && (contains(t, "-R 777 /") || contains(t, "777 -R /")))
        return hit("chmod -R 777 /", "This command makes all files on the system globally writable, severely "
                                     "compromising system security.");
    // A line built from history runs words the check never sees, so it asks whatever they turn out to be.
    if (starts_with(t, "^") || expands_history(t) || runs_fc(t))
        return hit("history expansion", "This line runs earlier commands from the shell's history (!!, !x, ^a^b, "
                                        "fc); the safety check cannot see what they expand to.");
    return CommandSafetyCheck{};
}

} // namespace kc::ssh
