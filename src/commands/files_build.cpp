#include "kc/commands/files_build.hpp"

#include <fmt/format.h>
#include "kc/runtime/random.hpp"

#include "kc/collector/file_listing.hpp"
#include "kc/collector/files_text.hpp"
#include "kc/commands/files_shell.hpp"
#include "kc/ssh/remote_dir.hpp"

namespace kc::commands {

namespace {
// dash and BusyBox ash word a missing file or folder their own way; other errors are the system's words.
constexpr std::string_view kDashReasons =
    "case $e in 'No such file'|'no such file'|'Directory nonexistent'|'nonexistent directory') "
    "e='No such file or directory' ;; esac; ";
} // namespace

bool is_blank(std::string_view text) { return collector::unicode_ws::trim(text).empty(); }

std::string listing_dir_text(std::string_view dir_path) {
    return is_blank(dir_path) ? std::string("~") : std::string(dir_path);
}

// `command ls` so that no alias of the login shell changes the listing's form. Under LC_ALL=C, GNU ls -b
// escapes every byte of a name that is not printable ASCII, so no name can span lines or lose a byte;
// without the group (-G) an owner holding a blank is the only column before the size.
// An `ls` without --time-style (BusyBox) prints "?" for such bytes: there the names travel NUL-ended
// through `od`, with `stat` records for their columns and (only to be shown) their links' targets.
// `g` takes one glob's matches (a lone unmatched pattern is dropped); a `stat` run that fails (a name
// went away) is redone one name at a time.
std::string list_directory_command(std::string_view dir_path) {
    // The home folder is the one `cd` alone enters ($HOME), never a folder named "~" or "." somewhere else;
    // the reasons below look from there.
    const bool home = is_blank(dir_path) || home_relative(dir_path) == ".";
    const std::string d = home ? std::string() : path_operand(home_relative(dir_path));
    // A folder that cannot be entered is an error, not an empty listing, with the system's reason as the
    // other file commands give it (opening the name says why it is not there: missing, too long, ...).
    const std::string why =
        home ? std::string("e='The home folder cannot be entered'; ")
             : fmt::format("if [ -d {0} ]; then e='Permission denied'; elif [ -e {0} ]; then e='Not a directory'; "
                           "else e=$( ( : < {0} ) 2>&1 ); e=${{e##*: }}; {1}fi; ",
                           d, kDashReasons);
    return "if ! " + ssh::cd_command(home ? std::string_view("~") : dir_path) + " 2>/dev/null; then " + why +
           "printf '%s\\n' \"${e:-No such file or directory}\" >&2; exit 1; fi; "
           "LC_ALL=C; export LC_ALL; "
           "if command ls -dbG --time-style=+%Y . >/dev/null 2>&1; then "
                "printf '%s\\n' " + std::string(collector::kNoGroupListingMarker) + "; "
                "command ls -labG --time-style='+%Y-%m-%d %H:%M:%S'; "
           "elif command stat -c %n . >/dev/null 2>&1 && command -v od >/dev/null 2>&1; then "
                "[ -r . ] || { echo 'Permission denied' >&2; exit 1; }; "
                "printf '%s\\n' " + std::string(collector::kStatListingMarker) + "; "
                "QUOTING_STYLE=literal; export QUOTING_STYLE; f='%A %h %U %s %y %n'; "
                "g() { "
                    "if [ $# = 1 ] && [ ! -e \"$1\" ] && [ ! -L \"$1\" ]; then return 0; fi; "
                    "printf '%s\\0' \"$@\"; printf '\\0'; "
                    "if command stat -c \"$f\" -- \"$@\" 2>/dev/null; then printf '\\0b'; else printf '\\0p'; "
                        "for x; do command stat -c \"$f\" -- \"$x\" 2>/dev/null; printf '\\0'; done; fi; "
                    "l=; for x; do if [ -L \"$x\" ]; then l=1; break; fi; done; "
                    "if [ -n \"$l\" ] && command stat -c %N -- \"$@\" 2>/dev/null; then printf '\\0n'; "
                        "else printf '\\0x'; fi; "
                "}; "
                "{ g .*; g *; } | command od -An -v -tx1; "
           "else printf '%s\\n' " + std::string(collector::kFullTimeListingMarker) +
           "; if command ls -d --full-time . >/dev/null 2>&1; then command ls -la --full-time; "
           "else command ls -lae; fi; fi";
}

std::string read_file_command(std::string_view file_path) {
    const std::string p = shell_word(home_relative(file_path));
    // For a path that is not there, opening it says why (no such file, a name too long, no permission to
    // look): it cannot block, as opening a FIFO that is there would.
    return fmt::format("if [ ! -e {0} ]; then e=$( ( : < {0} ) 2>&1 ); e=${{e##*: }}; {1}"
                       "printf '%s\\n' \"${{e:-No such file or directory}}\" >&2; exit 1; fi; "
                       "if [ ! -f {0} ]; then echo 'Not a regular file' >&2; exit 1; fi; "
                       "head -c {2} -- {0} 2>/dev/null",
                       p, kDashReasons, kReadLimitBytes);
}

namespace {
std::string random_suffix() { return runtime::random_hex(8); }
} // namespace

SavePlan plan_save(std::string_view target) {
    SavePlan p;
    p.target = home_relative(target);
    if (!p.target.empty() && p.target.front() == '-') p.target = "./" + p.target;
    const std::string suffix = random_suffix();
    p.temp = p.target + ".kc-part-" + suffix;
    p.fallback = "/tmp/kc-part-" + suffix;
    p.second = ".kc-part-" + suffix; // appended to the resolved target by the remote side
    return p;
}

namespace {
// Runs under any POSIX sh, GNU or BusyBox tools, with t, p and p2 set. `set -C` makes the temp's creation
// exclusive.
constexpr std::string_view kPrepareBody = R"SH(r=$t
# "x" keeps a target's trailing line feeds, which $(…) would drop; then it and readlink's own line end go.
if [ -L "$t" ]; then r=$(readlink -f -- "$t" 2>/dev/null && echo x) && r=${r%??} || r=$t; fi
for x in "$t".kc-part-* "$r".kc-part-*; do
  if [ -e "$x" ] || [ -L "$x" ]; then rm -f -- "$t".kc-part-* "$r".kc-part-* 2>/dev/null; break; fi
done
if [ -d "$r" ]; then echo 'Is a directory' >&2; exit 1; fi
if [ -e "$r" ] && [ ! -f "$r" ]; then echo 'Not a regular file' >&2; exit 1; fi
# Opening it to append says why it cannot be written (a read-only file system, no permission), unchanged.
if [ -e "$r" ] && [ ! -w "$r" ]; then e=$( ( : >> "$r" ) 2>&1 ); e=${e##*: }; printf '%s\n' "${e:-Permission denied}" >&2; exit 1; fi
umask 077
set -C
if e=$( ( : > "$p" ) 2>&1 ); then exit 0; fi
e=${e##*: }
case $e in 'No such file'|'no such file'|'Directory nonexistent'|'nonexistent directory') e='No such file or directory' ;; esac
if [ -e "$r" ]; then
  if e2=$( ( : > "$p2" ) 2>&1 ); then exit 3; fi
  printf '%s\n' "its folder takes no new file (${e:-Permission denied}), and the new content could not wait in /tmp either (${e2##*: })" >&2
  exit 1
fi
printf '%s\n' "${e:-Permission denied}" >&2
exit 1)SH";

// With t, p, sfx and n set.
constexpr std::string_view kFinishBody = R"SH(trap '' HUP PIPE
um=$(umask)
umask 077
r=$t
if [ -L "$t" ]; then r=$(readlink -f -- "$t" && echo x) && r=${r%??} || { rm -f -- "$p"; echo 'Cannot resolve the symbolic link' >&2; exit 1; }; fi
q=$r$sfx
fail() { rm -f -- "$p" "$q"; [ -z "$1" ] || printf '%s\n' "$1" >&2; exit 1; }
[ -f "$p" ] || fail 'The uploaded data was lost'
# Size, octal mode, owner, group and links of a file; without stat (or its -c) from wc -c and ls -lnd.
i_mode() { i_m=0; i_x=${1#?}; for i_v in 256 128 64 32 16 8 4 2 1; do i_c=${i_x%"${i_x#?}"}; i_x=${i_x#?}
  case $i_c in r|w|x) i_m=$((i_m | i_v)) ;; s) i_m=$((i_m | i_v | (i_v == 64 ? 2048 : 1024))) ;;
  S) i_m=$((i_m | (i_v == 64 ? 2048 : 1024))) ;; t) i_m=$((i_m | i_v | 512)) ;; T) i_m=$((i_m | 512)) ;; esac
  done; printf '%o' "$i_m"; }
info() { stat -c '%s %a %u %g %h' -- "$1" 2>/dev/null && return
  i_s=$(wc -c 2>/dev/null < "$1") || return 1
  ls -lnd -- "$1" 2>/dev/null | { read -r i_p i_l i_u i_g i_r && echo $((i_s)) "$(i_mode "$i_p")" "$i_u" "$i_g" "$i_l"; }; }
if [ -f "$r" ]; then set -- $(info "$p") $(info "$r")
else set -- $(info "$p"); fi
[ -n "$1" ] || fail 'Cannot read the size of the uploaded data (neither stat nor wc -c worked)'
[ "$1" = "$n" ] || fail "The uploaded data is incomplete: $1 of $n bytes arrived"
links=1; owner=
if [ -e "$r" ]; then
  [ -f "$r" ] || fail 'Not a regular file'
  [ -w "$r" ] || { e=$( ( : >> "$r" ) 2>&1 ); e=${e##*: }; fail "${e:-Permission denied}"; }
  [ $# -eq 10 ] || fail 'Cannot read the file mode'
  mode=$7; links=${10}
  [ "$8:$9" = "$3:$4" ] || owner=$8:$9
else
  mode=$(printf '%o' $((0666 & ~0$um)))
fi
if [ "$links" = 1 ]; then
  s=$p
  dp=${p%/*}; [ "$dp" != "$p" ] || dp=.
  dr=${r%/*}; [ "$dr" != "$r" ] || dr=.
  if [ "$dp" != "$dr" ]; then
    s=
    if ( set -C; : > "$q" ) 2>/dev/null; then cat -- "$p" > "$q" || fail ''; s=$q; fi
  fi
  if [ -n "$s" ]; then
    [ -z "$owner" ] || chown "$owner" "$s" 2>/dev/null
    chmod "$mode" "$s" || fail ''
    mv -f -- "$s" "$r" || fail ''
    [ "$s" = "$p" ] || rm -f -- "$p"
    exit 0
  fi
fi
[ -e "$r" ] || fail 'Permission denied'
avail=$(df -Pk "$r" 2>/dev/null | { read -r _ && read -r _ _ _ a _ && echo "$a"; })
old=$(($(wc -c < "$r")))
need=$(( ((n + 4095) / 4096 - (old + 4095) / 4096 + 1) * 4 ))
case $avail in ''|*[!0-9]*) fail 'Cannot tell the free space to rewrite it in place' ;; esac
[ "$avail" -ge "$need" ] || fail 'No space left on device'
cat -- "$p" > "$r" || { rm -f -- "$p"; exit 2; }
rm -f -- "$p")SH";
} // namespace

std::string prepare_save_command(const SavePlan& plan) {
    return fmt::format("t={}; p={}; p2={}\n", shell_word(plan.target), shell_word(plan.temp),
                       shell_word(plan.fallback)) +
           std::string(kPrepareBody);
}

std::string finish_save_command(const SavePlan& plan, std::string_view temp, std::uint64_t size) {
    return fmt::format("t={}; p={}; sfx={}; n={}\n", shell_word(plan.target), shell_word(temp),
                       shell_word(plan.second), size) +
           std::string(kFinishBody);
}

// The three steps in one script, the bytes read from its standard input between them. A step that fails
// before the bytes are read ends the script, which also ends the transfer.
std::string save_command(const SavePlan& plan, std::uint64_t size) {
    return fmt::format("t={}; p={}; p2={}; sfx={}; n={}\n", shell_word(plan.target), shell_word(plan.temp),
                       shell_word(plan.fallback), shell_word(plan.second), size) +
           "trap '' HUP PIPE\n(\n" + std::string(kPrepareBody) +
           "\n)\ncase $? in 0) ;; 3) p=$p2 ;; *) exit 1 ;; esac\n"
           "if ! cat > \"$p\"; then rm -f -- \"$p\"; exit 1; fi\n" +
           std::string(kFinishBody);
}

std::string remove_temp_command(std::string_view temp) { return "rm -f -- " + shell_word(temp); }

} // namespace kc::commands
