#include "kc/ssh/password_change.hpp"
#include "kc/ssh/executor.hpp"

namespace kc::ssh {

std::expected<std::string, std::string> target_username(std::string_view raw) {
    // Blanks around the name are a careless paste. Inside it, a blank or any other character that useradd
    // refuses makes the name refused, never cut into the name of another account.
    static constexpr std::string_view kShellCharacters = "\"$&';`|";
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!raw.empty() && blank(raw.front())) raw.remove_prefix(1);
    while (!raw.empty() && blank(raw.back())) raw.remove_suffix(1);
    bool refused = raw == "." || raw == "..";
    bool anything = false;
    for (char ch : raw) {
        const unsigned char c = static_cast<unsigned char>(ch);
        const bool shell = kShellCharacters.find(ch) != std::string_view::npos;
        if (shell || c <= 0x20 || c == 0x7f || ch == ':' || ch == ',' || ch == '/' || ch == '\\') refused = true;
        if (!shell && !blank(ch)) anything = true;
    }
    if (!anything) return std::unexpected(std::string("Invalid target username."));
    if (refused)
        return std::unexpected(std::string(
            "Invalid target username: a user name cannot hold blanks, line breaks or other control characters, "
            "nor any of : , / \\ \" $ & ' ; ` |, nor be . or .."));
    if (raw.front() == '-')
        return std::unexpected(std::string("Invalid target username: a user name cannot begin with \"-\"."));
    return std::string(raw);
}

// Secrets only ever pass through the shell's builtin printf and pipes, never an argument of a program;
// the crypt-hash fallback hands the hash to chpasswd -e on its input, never to usermod -p.
std::string password_change_script(std::string_view target) {
    std::string s;
    s += "TARGET=" + shell_quote(target) + "\n";
    s += R"SH(IFS= read -r CURR_PWD || CURR_PWD=
IFS= read -r NEW_PWD || NEW_PWD=
[ -n "$NEW_PWD" ] || { echo "No new password arrived, so nothing was changed." >&2; exit 1; }
set_pw() {
  printf '%s:%s\n' "$TARGET" "$NEW_PWD" | $1 chpasswd 2>/dev/null && return 0
  if command -v openssl >/dev/null 2>&1; then
    HASH=$(printf '%s\n' "$NEW_PWD" | openssl passwd -6 -stdin 2>/dev/null) && [ -n "$HASH" ] &&
      printf '%s:%s\n' "$TARGET" "$HASH" | $1 chpasswd -e 2>/dev/null && return 0
  fi
  printf '%s\n%s\n' "$NEW_PWD" "$NEW_PWD" | $1 passwd -- "$TARGET"
}
if [ "$(id -u)" = 0 ]; then
  set_pw ""
elif sudo -n true 2>/dev/null; then
  set_pw "sudo -n"
elif [ -n "$CURR_PWD" ]; then
  { printf '%s\n' "$CURR_PWD"; printf '%s:%s\n' "$TARGET" "$NEW_PWD"; } | sudo -S -k -p '' chpasswd 2>/dev/null ||
    printf '%s\n%s\n%s\n' "$CURR_PWD" "$NEW_PWD" "$NEW_PWD" | passwd -- "$TARGET"
else
  printf '%s\n%s\n' "$NEW_PWD" "$NEW_PWD" | passwd -- "$TARGET"
fi
)SH";
    return s;
}

std::string password_change_framed_script(std::string_view target, std::string_view nonce) {
    // Framed as every script is: the start line on both streams, then the end line with the script's own
    // status, so that a server that never ran the script (a forced command, a login shell that exits at
    // once) or a connection that dropped midway is never taken for a change made.
    const std::string start = SshExecutor::start_line(nonce);
    const std::string word = shell_quote(start.substr(0, start.size() - 1));
    return "printf '%s\\n' " + word + "; printf '%s\\n' " + word + " >&2\n{\n" + password_change_script(target) +
           "}\n__EC=$?; printf '\\n___VL_END_" + std::string(nonce) + "___:%s\\n' \"$__EC\"; exit $__EC\n";
}

secrets::SecretString password_lines(std::string_view current, std::string_view next) {
    std::string out;
    out.reserve(current.size() + next.size() + 2); // one buffer, so no unwiped copy is left behind
    out.append(current).append(1, '\n').append(next).append(1, '\n');
    return secrets::SecretString(std::move(out));
}

bool password_fits_line(std::string_view password) {
    return password.find_first_of(std::string_view("\n\r\0", 3)) == std::string_view::npos;
}

} // namespace kc::ssh
