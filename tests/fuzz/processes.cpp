// The process list: `ps -eo ...` or the BusyBox `ps` forms.
#include "fuzz_check.hpp"
#include "kc/collector/process_collector.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kc::fuzz::require_answer(kc::ProcessCollector::parse_ps_output(kc::fuzz::text_of(data, size)));
    return 0;
}
