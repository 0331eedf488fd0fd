// Plain log lines (syslog, auth.log, nginx, dmesg) and the level and search filters over them. The search
// text is the input's first line, so the filters see hostile text too.
#include "fuzz_check.hpp"
#include "kc/collector/logs_collector.hpp"

#include <array>
#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using kc::LogsCollector;
    const std::string_view text = kc::fuzz::text_of(data, size);
    static constexpr std::array<const char*, 4> sources{"syslog", "auth.log", "nginx_error", "dmesg"};
    static constexpr std::array<const char*, 4> levels{"", "error", "warning", "ALL"};
    const char* source = sources[size % sources.size()];
    const std::optional<std::string> level = levels[(size / 4) % levels.size()];
    const std::optional<std::string> search = std::string(kc::fuzz::first_line(text, 32));

    kc::fuzz::require_answer(LogsCollector::parse_and_filter(source, text, level, search));
    const std::string lower = LogsCollector::to_lower(text);
    kc::fuzz::require(!kc::fuzz::valid_utf8(text) || kc::fuzz::valid_utf8(lower), "lower-casing made valid UTF-8 invalid");
    (void)LogsCollector::dmesg_unreadable_error(text);
    return 0;
}
