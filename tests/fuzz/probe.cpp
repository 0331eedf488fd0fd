// The system probe's output: what it lacks to be a whole sample, and the sample read from it.
#include "fuzz_check.hpp"
#include "kc/ssh/executor.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using kc::ssh::SshExecutor;
    const std::string_view text = kc::fuzz::text_of(data, size);
    if (auto problem = SshExecutor::probe_output_problem(text))
        kc::fuzz::require(kc::fuzz::valid_utf8(*problem), "the probe's problem text is not valid UTF-8");
    const auto [info, metrics] = SshExecutor::parse_probe_output("db.example", "10.0.0.9", text);
    kc::fuzz::require_answer(info);
    kc::fuzz::require_answer(metrics);
    return 0;
}
