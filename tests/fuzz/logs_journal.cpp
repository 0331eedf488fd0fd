// Journal entries as JSON lines, and the filters over them (the unit counts for the search).
#include "fuzz_check.hpp"
#include "kc/collector/logs_collector.hpp"

#include <array>
#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using kc::LogsCollector;
    const std::string_view text = kc::fuzz::text_of(data, size);
    // A fixed clock: an entry without a readable time is stamped with it.
    auto items = LogsCollector::parse_journalctl_json(text, [] { return kc::Instant{1700000000, 5}; });
    kc::fuzz::require_answer(items);

    static constexpr std::array<const char*, 4> levels{"", "error", "warning", "info"};
    LogsCollector::filter_level(items, std::string(levels[size % levels.size()]));
    LogsCollector::filter_search(items, std::string(kc::fuzz::first_line(text, 32)), true);
    return 0;
}
