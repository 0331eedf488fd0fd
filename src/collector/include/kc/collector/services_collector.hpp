#pragma once
// Turns the service manager's unit listing into records.
#include <string_view>
#include <vector>

#include "kc/protocol/records.hpp"

namespace kc {

struct ServicesCollector {
    // Lines of "systemctl list-units --type=service --all --no-pager --no-legend". Lines with fewer than
    // four columns are skipped; a status mark ("●" or "*") joined to the name is removed from it.
    static std::vector<ServiceUnitItem> parse_list_units(std::string_view output);
};

} // namespace kc
