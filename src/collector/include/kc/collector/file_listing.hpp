#pragma once
// Entries of a remote directory, from the forms the listing command prints (see list_directory_command).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kc/protocol/records.hpp"

namespace kc::collector {

using kc::FileEntryItem;

// Without a marker line the output is GNU `LC_ALL=C ls -lab --time-style='+%Y-%m-%d %H:%M:%S'`: every byte
// of a name outside printable ASCII, a backslash and a blank come escaped, so each line is one entry.
// The owner is its first word there: beside a group, an owner holding a blank cannot be told from it.
//
// The line that starts the same listing without the group column (`ls -labG`), where the owner is all the
// columns between the links and the size, blanks and all.
inline constexpr std::string_view kNoGroupListingMarker = "___VL_LS_NO_GROUP___";

// The line that starts the exact form of servers whose `ls` knows no --time-style (BusyBox): after it, `od`
// hex of groups of NUL-ended names, what `stat -c '%A %h %U %s %y %n'` printed for them, and their links'
// targets, so every byte of a name arrives as it is.
inline constexpr std::string_view kStatListingMarker = "___VL_LS_STAT_HEX___";
// The line that starts the last resort, where that form cannot be had (no `stat -c` or no `od`): the lines
// after it carry the time as `ls --full-time` ("2024-01-31 12:00:00 +0000") or `ls -e` ("Wed Jan 31
// 12:00:00 2024") print it. Such an `ls` prints "?" for bytes it cannot show, so a name holding "?" is
// listed without a path. (BusyBox `ls` also cuts an owner name to 8 characters.)
inline constexpr std::string_view kFullTimeListingMarker = "___VL_LS_FULL_TIME___";

// `dir_text` is the directory as the entries' paths should show it ("~" for the home directory).
// Never fails: lines that do not look like listing lines are skipped. An entry whose name is not valid
// UTF-8 (or cannot be known exactly) is listed with the name shown lossily and an empty `path`: nothing
// may act on it, since no JSON text can name it.
std::vector<FileEntryItem> parse_listing(std::string_view output, std::string_view dir_text);

// The listed directory joined with an entry name.
std::string join_listing_path(std::string_view dir_text, std::string_view name);

// The bytes of a name as `ls --quoting-style=escape` wrote it, or nothing when `text` holds a raw blank,
// a lone backslash or an escape that `ls` does not write.
std::optional<std::string> decode_ls_escapes(std::string_view text);

} // namespace kc::collector
