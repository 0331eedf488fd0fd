#pragma once
// Entries of a remote directory as `ls -la --time-style='+%Y-%m-%d %H:%M:%S'` prints them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kc/protocol/records.hpp"

namespace kc::collector {

using kc::FileEntryItem;

// The line that a listing starts with when the server's `ls` knows no --time-style (BusyBox): the lines
// after it carry the time as `ls --full-time` ("2024-01-31 12:00:00 +0000") or `ls -e` ("Wed Jan 31
// 12:00:00 2024") print it.
inline constexpr std::string_view kFullTimeListingMarker = "___VL_LS_FULL_TIME___";

// `dir_text` is the directory as the entries' paths should show it ("~" for the home directory).
// Never fails: lines that do not look like listing lines are skipped.
std::vector<FileEntryItem> parse_listing(std::string_view output, std::string_view dir_text);

// The listed directory joined with an entry name.
std::string join_listing_path(std::string_view dir_text, std::string_view name);

} // namespace kc::collector
