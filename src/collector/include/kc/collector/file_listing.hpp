#pragma once
// Entries of a remote directory as `ls -la --time-style='+%Y-%m-%d %H:%M:%S'` prints them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kc/protocol/json_writer.hpp"

namespace kc::collector {

struct FileEntryItem {
    std::string name;
    std::string path;
    bool is_dir = false;
    std::uint64_t size = 0;
    std::string permissions;
    std::string owner;
    std::string modified;
};

void write_json(json::Writer& w, const FileEntryItem& e);

// `dir_text` is the directory as the entries' paths should show it ("~" for the home directory).
// Never fails: lines that do not look like listing lines are skipped.
std::vector<FileEntryItem> parse_listing(std::string_view output, std::string_view dir_text);

// The listed directory joined with an entry name.
std::string join_listing_path(std::string_view dir_text, std::string_view name);

// An unsigned decimal: optional "+", then digits only, within 64 bits; anything else is 0.
std::uint64_t parse_u64_or_zero(std::string_view text);

} // namespace kc::collector
