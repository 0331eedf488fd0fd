#include "kc/collector/file_listing.hpp"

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

std::vector<FileEntryItem> parse_listing(std::string_view output, std::string_view dir_text) {
    std::vector<FileEntryItem> out;
    auto all = unicode_ws::lines(output);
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

        FileEntryItem e;
        e.permissions = std::string(col(1));
        e.is_dir = !e.permissions.empty() && e.permissions.front() == 'd';
        e.owner = std::string(col(3));
        e.size = read_u64(col(5));
        e.modified = std::string(col(6)) + " " + std::string(col(7));
        e.name = std::string(name);
        // A link's own path, without the arrow and its target.
        std::string_view own = name;
        if (!e.permissions.empty() && e.permissions.front() == 'l') {
            if (auto arrow = own.find(" -> "); arrow != std::string_view::npos) own = own.substr(0, arrow);
        }
        e.path = join_listing_path(dir_text, own);
        out.push_back(std::move(e));
    }
    return out;
}

} // namespace kc::collector
