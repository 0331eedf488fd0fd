#include "kc/collector/file_listing.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "kc/collector/files_text.hpp"
#include "kc/collector/text.hpp"

namespace kc::collector {

std::string join_listing_path(std::string_view dir, std::string_view name) {
    std::string out;
    if (dir == "/") {
        out = "/";
    } else {
        while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
        out.assign(dir);
        out += '/';
    }
    out += name;
    return out;
}

namespace {

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_iso_date(std::string_view s) {
    return s.size() == 10 && s[4] == '-' && s[7] == '-' && all_digits(s.substr(0, 4)) && all_digits(s.substr(5, 2)) &&
           all_digits(s.substr(8, 2));
}

bool is_clock(std::string_view s) {
    return s.size() >= 8 && s[2] == ':' && s[5] == ':' && all_digits(s.substr(0, 2)) && all_digits(s.substr(3, 2)) &&
           all_digits(s.substr(6, 2));
}

int month_number(std::string_view m) {
    static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int k = 0; k < 12; ++k)
        if (m == kMonths[k]) return k + 1;
    return 0;
}

// One entry from its listing columns; a link's path is its own, without the arrow and its target.
FileEntryItem make_entry(std::string_view permissions, std::string_view owner, std::uint64_t size,
                         std::string modified, std::string_view name, std::string_view dir_text) {
    FileEntryItem e;
    e.permissions = std::string(permissions);
    e.is_dir = !e.permissions.empty() && e.permissions.front() == 'd';
    e.owner = std::string(owner);
    e.size = size;
    e.modified = std::move(modified);
    e.name = std::string(name);
    std::string_view own = name;
    if (!e.permissions.empty() && e.permissions.front() == 'l') {
        if (auto arrow = own.find(" -> "); arrow != std::string_view::npos) own = own.substr(0, arrow);
    }
    e.path = join_listing_path(dir_text, own);
    return e;
}

// The lines of a listing made with `ls -la --full-time` or `ls -lae` (BusyBox).
std::vector<FileEntryItem> parse_full_time_listing(const std::vector<std::string_view>& all, std::size_t from,
                                                   std::string_view dir_text) {
    std::vector<FileEntryItem> out;
    for (std::size_t k = from; k < all.size(); ++k) {
        std::string_view line = all[k];
        auto cols = unicode_ws::columns(line);
        auto col = [&](std::size_t i) { // 1-based
            return i <= cols.size() ? line.substr(cols[i - 1].first, cols[i - 1].second - cols[i - 1].first)
                                    : std::string_view();
        };
        if (cols.size() < 9) continue;
        // A device's size column is "major, minor".
        std::size_t shift = col(5).ends_with(',') ? 1 : 0;
        const std::size_t d = 6 + shift;
        std::string modified;
        std::size_t last_time_col = 0;
        if (is_iso_date(col(d)) && is_clock(col(d + 1))) {
            modified = std::string(col(d)) + " " + std::string(col(d + 1).substr(0, 8));
            last_time_col = d + 1;
            // --full-time adds the zone ("+0000") after the time.
            auto zone = col(d + 2);
            if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-') && all_digits(zone.substr(1))) last_time_col = d + 2;
        } else if (month_number(col(d + 1)) != 0 && all_digits(col(d + 2)) && is_clock(col(d + 3)) &&
                   col(d + 4).size() == 4 && all_digits(col(d + 4))) {
            modified = fmt::format("{}-{:02}-{:02} {}", col(d + 4), month_number(col(d + 1)),
                                   std::stoi(std::string(col(d + 2))), col(d + 3).substr(0, 8));
            last_time_col = d + 4;
        } else {
            continue;
        }
        if (last_time_col >= cols.size()) continue;
        std::size_t name_at = cols[last_time_col - 1].second;
        name_at += unicode_ws::space_at(line, name_at);
        std::string_view name = line.substr(name_at);
        if (name == "." || name == "..") continue;

        out.push_back(make_entry(col(1), col(3), shift ? 0 : read_u64(col(5)), std::move(modified), name, dir_text));
    }
    return out;
}

} // namespace

std::vector<FileEntryItem> parse_listing(std::string_view output, std::string_view dir_text) {
    std::vector<FileEntryItem> out;
    auto all = unicode_ws::lines(output);
    // The marker line, then the "total" line.
    if (!all.empty() && all.front() == kFullTimeListingMarker) return parse_full_time_listing(all, 2, dir_text);
    for (std::size_t k = 1; k < all.size(); ++k) { // the first line is the "total" line
        std::string_view line = all[k];
        auto cols = unicode_ws::columns(line);
        if (cols.size() < 8) continue;
        auto col = [&](std::size_t i) { // 1-based, as the columns are counted
            return line.substr(cols[i - 1].first, cols[i - 1].second - cols[i - 1].first);
        };
        // The name is cut from the line itself, just after the one separator that follows the time, so
        // runs of blanks inside it survive and the path names the real entry.
        std::size_t name_at = cols[6].second;
        name_at += unicode_ws::space_at(line, name_at);
        std::string_view name = line.substr(name_at);
        if (name == "." || name == "..") continue;

        out.push_back(make_entry(col(1), col(3), read_u64(col(5)), std::string(col(6)) + " " + std::string(col(7)),
                                 name, dir_text));
    }
    return out;
}

} // namespace kc::collector
