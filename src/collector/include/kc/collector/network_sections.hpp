#pragma once
// The five sections of the network overview script's output.
#include <string>
#include <string_view>

#include "kc/protocol/records.hpp"

namespace kc::collector {

using kc::NetworkOverviewReport;

// The text between the first `start` marker and the first `end` marker after it (or the end of the
// text), trimmed; empty when `start` is missing. Never fails.
std::string extract_section(std::string_view text, std::string_view start, std::string_view end);

NetworkOverviewReport parse_network_overview(std::string_view output);

} // namespace kc::collector
