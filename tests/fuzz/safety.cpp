// The terminal safety check of a typed or pasted line: never fails, and what it reports is JSON text.
#include "fuzz_check.hpp"
#include "kc/collector/text.hpp"
#include "kc/ssh/safety_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using kc::fuzz::require;
    const std::string_view text = kc::fuzz::text_of(data, size);
    const auto check = kc::ssh::TerminalSafetyChecker::check_command(text);
    require(check.is_destructive == check.pattern.has_value(), "a verdict without its pattern");
    kc::fuzz::require_answer(check);

    const std::string_view trimmed = kc::collector::trim(text);
    require(trimmed.data() >= text.data() && trimmed.data() + trimmed.size() <= text.data() + text.size(),
            "trimming left the text");
    require(kc::collector::trim(trimmed) == trimmed, "trimming twice trims more");
    return 0;
}
