#pragma once
// Parsers of /proc text as the system probe prints it. They never fail: what cannot be read counts as 0.
#include <cstdint>
#include <string_view>

namespace kc::collector {

struct MemInfo {
    std::uint64_t ram_used = 0, ram_total = 0, swap_used = 0, swap_total = 0; // bytes
};

struct LoadAvg {
    float load_1m = 0, load_5m = 0, load_15m = 0;
    std::uint32_t total_tasks = 0;
};

class ProcParser {
public:
    // MemTotal, MemAvailable, SwapTotal and SwapFree lines (kibibytes), wherever they stand.
    static MemInfo parse_meminfo(std::string_view text);
    // One /proc/loadavg line: "0.50 0.40 0.30 2/345 6789".
    static LoadAvg parse_loadavg(std::string_view line);
};

// Shared number readers of remote output: digits only (a leading '+' allowed), no overflow; else none.
bool parse_u64(std::string_view s, std::uint64_t& out);
bool parse_u32(std::string_view s, std::uint32_t& out);
// A decimal floating-point number (fraction and exponent allowed; a leading '+' allowed).
bool parse_f64(std::string_view s, double& out);
bool parse_f32(std::string_view s, float& out);

} // namespace kc::collector
