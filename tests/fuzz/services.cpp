// The service manager's unit listing.
#include "fuzz_check.hpp"
#include "kc/collector/services_collector.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kc::fuzz::require_answer(kc::ServicesCollector::parse_list_units(kc::fuzz::text_of(data, size)));
    return 0;
}
