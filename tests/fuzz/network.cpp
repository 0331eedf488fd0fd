// The network overview script's five sections.
#include "fuzz_check.hpp"
#include "kc/collector/network_sections.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kc::fuzz::require_answer(kc::collector::parse_network_overview(kc::fuzz::text_of(data, size)));
    return 0;
}
