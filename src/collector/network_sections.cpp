/*
 * Cuts the marked output of one combined network command into the five texts of a
 * NetworkOverviewReport.
 */
#include "kc/collector/network_sections.hpp"

#include "kc/collector/files_text.hpp"

namespace kc::collector {

// A missing start marker gives an empty string; a missing end marker lets the section run to the
// end of the text. The end is searched only after the start, so the markers must be printed in the
// order listed below.
std::string extract_section(std::string_view text, std::string_view start, std::string_view end) {
    std::size_t at = text.find(start);
    if (at == std::string_view::npos) return {};
    std::string_view rest = text.substr(at + start.size());
    if (std::size_t stop = rest.find(end); stop != std::string_view::npos) rest = rest.substr(0, stop);
    return std::string(unicode_ws::trim(rest));
}

NetworkOverviewReport parse_network_overview(std::string_view out) {
    return NetworkOverviewReport{
        extract_section(out, "===IF_START===", "===ROUTE_START==="),
        extract_section(out, "===ROUTE_START===", "===LISTEN_START==="),
        extract_section(out, "===LISTEN_START===", "===ESTAB_START==="),
        extract_section(out, "===ESTAB_START===", "===FW_START==="),
        extract_section(out, "===FW_START===", "===NET_END==="),
    };
}

} // namespace kc::collector
