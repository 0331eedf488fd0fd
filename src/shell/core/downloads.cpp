/*
 * Decides where a download lands on disk and words the message about it. The suggested name is cut
 * down to one plain file name, joined to a directory, and numbered while the caller's test reports
 * the path as taken. No state is shared, and the disk is looked at only through that test.
 */
#include "kc/shell/downloads.hpp"

#include "kc/protocol/json_writer.hpp"
#include "kc/protocol/utf8.hpp"

namespace kc::shell {

std::string download_file_name(std::string_view suggested) {
    // Drops every directory part, so "../../x.csv" gives "x.csv"; "a/" leaves nothing and ends up
    // as "download".
    if (auto slash = suggested.find_last_of('/'); slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
    std::string name;
    name.reserve(suggested.size());
    for (char c : suggested) {
        const auto u = static_cast<unsigned char>(c);
        name += (u < 0x20 || u == 0x7f) ? '_' : c;
    }
    if (name == "." || name == "..") name.clear();
    // ".profile" becomes "_profile", so a page cannot create a hidden file.
    if (!name.empty() && name.front() == '.') name.front() = '_';
    return name.empty() ? "download" : name;
}

std::filesystem::path free_download_path(const std::filesystem::path& dir, std::string_view name,
                                         const std::function<bool(const std::filesystem::path&)>& exists) {
    std::filesystem::path first = dir / std::string(name);
    if (!exists(first)) return first;
    // "metrics_db_1h.csv" becomes "metrics_db_1h (2).csv"; a name without a dot gets the number at its end.
    const auto dot = name.find_last_of('.');
    // Splits at the last dot, so "a.tar.gz" gives "a.tar (2).gz".
    const std::string_view stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string_view ext = stem.size() == name.size() ? std::string_view{} : name.substr(stem.size());
    for (unsigned n = 2;; ++n) {
        std::filesystem::path p = dir / (std::string(stem) + " (" + std::to_string(n) + ")" + std::string(ext));
        // The bound ends the loop even if the test keeps answering true.
        if (!exists(p) || n == 100000) return p;
    }
}

std::string download_payload(std::string_view url, const std::optional<std::string>& path,
                             const std::optional<std::string>& error) {
    json::Writer w;
    w.begin_object();
    w.field("url", utf8::lossy(url));
    w.key("path");
    if (path) w.value(utf8::lossy(*path));
    else w.null();
    w.key("error");
    if (error) w.value(utf8::lossy(*error));
    else w.null();
    w.end_object();
    return std::move(w).take();
}

} // namespace kc::shell
