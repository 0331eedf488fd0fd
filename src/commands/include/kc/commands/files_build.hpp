#pragma once
// Remote command texts of the file browser.
#include <cstdint>
#include <string>
#include <string_view>

namespace kc::commands {

constexpr std::size_t kReadLimitBytes = 2097152;

// True when `text` is empty or holds only white space.
bool is_blank(std::string_view text);

// The directory text the listed entries' paths start from: "~" for a blank `dir_path`, else `dir_path`.
std::string listing_dir_text(std::string_view dir_path);
std::string list_directory_command(std::string_view dir_path);

// Reads only a regular file: a FIFO or a device would block the read or never end.
std::string read_file_command(std::string_view file_path);

// Saving and uploading: the bytes go to a private temp file beside the target first; only when every
// byte has arrived is the target replaced, by a rename within its folder (mode and, where permitted,
// owner carried over). A target with other hard links keeps its inode: it is rewritten in place, and
// only after the free space was found sufficient. Any failure leaves the target as it was.
struct SavePlan {
    std::string target;   // the path the remote commands use (home-relative, "./" before a leading "-")
    std::string temp;     // beside the target
    std::string fallback; // in /tmp, when the target's folder takes no new file but the target is writable
    std::string second;   // beside the resolved target, when the temp does not sit there (a symbolic link)
};
SavePlan plan_save(std::string_view target);
// Removes temp files that killed saves of this target left, then creates the temp file (mode 0600).
// Exit status 0: `temp` made; 3: `fallback` made; anything else: the target cannot be written (stderr says why).
std::string prepare_save_command(const SavePlan& plan);
// Checks that exactly `size` bytes arrived in `temp`, then replaces the target. On any failure it removes its
// temp files and exits 1 with the target untouched (the reason on stderr); exit 2 only when a rewrite in
// place failed midway.
std::string finish_save_command(const SavePlan& plan, std::string_view temp, std::uint64_t size);
// prepare, the upload of exactly `size` bytes from standard input and finish in one script: exit status 0,
// 1 (the target untouched, the reason on stderr) or 2, as finish_save_command.
std::string save_command(const SavePlan& plan, std::uint64_t size);
std::string remove_temp_command(std::string_view temp);

} // namespace kc::commands
