#include "kc/collector/services_collector.hpp"

#include "kc/collector/text.hpp"

namespace kc {

using namespace collector;

namespace {

// Leading spaces, "●" (U+25CF) and "*" removed; nothing else is touched.
std::string_view strip_mark(std::string_view name) {
    static constexpr std::string_view kDot = "\xe2\x97\x8f";
    for (;;) {
        if (name.starts_with(' ') || name.starts_with('*')) name.remove_prefix(1);
        else if (name.starts_with(kDot)) name.remove_prefix(kDot.size());
        else return name;
    }
}

} // namespace

std::vector<ServiceUnitItem> ServicesCollector::parse_list_units(std::string_view output) {
    std::vector<ServiceUnitItem> items;
    // A unit listing coloured by the server's settings would shift its columns: escapes go first.
    const std::string plain = strip_terminal_escapes(output);
    for (std::string_view line : split_lines(plain)) {
        auto t = split_whitespace(line);
        // systemctl prints the mark of a failed or unknown unit as a column of its own ("● x.service
        // loaded failed failed ..."): drop it so that the columns keep their meaning.
        if (!t.empty() && strip_mark(t[0]).empty()) t.erase(t.begin());
        if (t.size() < 4) continue;
        ServiceUnitItem u;
        u.name = std::string(strip_mark(t[0]));
        u.load = std::string(t[1]);
        u.active = std::string(t[2]);
        u.sub = std::string(t[3]);
        u.description = join(t, 4);
        items.push_back(std::move(u));
    }
    return items;
}

} // namespace kc
