// Directory listings in every form the listing command prints (GNU ls, stat + od hex, ls --full-time).
#include "fuzz_check.hpp"
#include "kc/collector/file_listing.hpp"

#include <array>

namespace {

bool names_own_file(const kc::FileEntryItem& e, std::string_view dir) {
    if (e.path == kc::collector::join_listing_path(dir, e.name)) return true;
    if (!e.permissions.starts_with('l')) return false;
    for (auto arrow = e.name.find(" -> "); arrow != std::string::npos; arrow = e.name.find(" -> ", arrow + 1))
        if (e.path == kc::collector::join_listing_path(dir, e.name.substr(0, arrow))) return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace col = kc::collector;
    using kc::fuzz::require;
    const std::string_view text = kc::fuzz::text_of(data, size);
    static constexpr std::array<std::string_view, 3> dirs{"~", "/", "/srv/a b"};
    const std::string_view dir = dirs[size % dirs.size()];

    const auto entries = col::parse_listing(text, dir);
    kc::fuzz::require_answer(entries);
    for (const auto& e : entries) {
        require(e.name != "." && e.name != "..", "the directory itself or its parent is listed");
        require(kc::fuzz::valid_utf8(e.name), "a listed name is not valid UTF-8");
        // A row that can be acted on names exactly the file it shows (a link shows "name -> target").
        if (!e.path.empty()) require(names_own_file(e, dir), "a row's path is not the file its name shows");
    }
    if (auto bytes = col::decode_ls_escapes(text)) require(bytes->size() <= text.size(), "an escape grew");
    return 0;
}
