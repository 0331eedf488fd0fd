#pragma once
// Remote command texts of the file browser.
#include <string>
#include <string_view>

namespace kc::commands {

constexpr std::size_t kReadLimitBytes = 2097152;

// True when `text` is empty or holds only white space.
bool is_blank(std::string_view text);

// The directory text the listed entries' paths start from: "~" for a blank `dir_path`, else `dir_path`.
std::string listing_dir_text(std::string_view dir_path);
std::string list_directory_command(std::string_view dir_path);

std::string read_file_command(std::string_view file_path);

// Saving and uploading go through a private temp file beside the target; only once every byte has
// arrived is the target's content replaced (same inode, owner and mode), so a dropped connection never
// leaves the target truncated.
std::string upload_temp_path(std::string_view target);
// Creates the temp file (mode 0600) and prints its path on one line.
std::string create_temp_command(std::string_view temp);
std::string replace_from_temp_command(std::string_view temp, std::string_view target);
std::string remove_temp_command(std::string_view temp);

} // namespace kc::commands
