/*
 * Parses the text of /proc/meminfo and /proc/loadavg into numbers, on top of strict number readers
 * that report failure by their return value. The two ProcParser methods turn such a failure into
 * 0, so a damaged field never stops the rest from being read.
 */
#include "kc/collector/proc_parser.hpp"

#include <charconv>
#include <cstdlib>
#include <string>
#include <vector>

#include "kc/collector/text.hpp"

namespace kc::collector {

namespace {

// The whole token must be digits after one optional "+": "12kB" and values too large for T fail,
// and `out` is then left unchanged.
template <class T> bool parse_unsigned(std::string_view s, T& out) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() < '0' || s.front() > '9') return false;
    T v{};
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
    if (ec != std::errc() || p != s.data() + s.size()) return false;
    out = v;
    return true;
}

template <class T> bool parse_float(std::string_view s, T& out) {
    // from_chars takes a minus but no plus, so the plus is removed here; "+-1" must then be
    // refused by hand, or it would read as -1.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s.front() == '-') return false;
    }
    if (s.empty()) return false;
    T v{};
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // Too large or too small a magnitude still reads as a number, as infinity or zero.
        double d = std::strtod(std::string(s).c_str(), nullptr);
        out = static_cast<T>(d);
        return p == s.data() + s.size();
    }
    if (ec != std::errc() || p != s.data() + s.size()) return false;
    out = v;
    return true;
}

} // namespace

bool parse_u64(std::string_view s, std::uint64_t& out) { return parse_unsigned(s, out); }
bool parse_u32(std::string_view s, std::uint32_t& out) { return parse_unsigned(s, out); }
bool parse_f64(std::string_view s, double& out) { return parse_float(s, out); }
bool parse_f32(std::string_view s, float& out) { return parse_float(s, out); }

// Sizes come in kibibytes and leave in bytes: MemTotal 16384 and MemAvailable 4096 give 12288 *
// 1024 = 12582912 bytes used. A line that is absent counts as 0.
MemInfo ProcParser::parse_meminfo(std::string_view text) {
    std::uint64_t total = 0, available = 0, swap_total = 0, swap_free = 0;
    std::size_t start = 0;
    // Using <= gives an empty text one harmless pass; after the last line, start becomes size + 1
    // and ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        auto f = split_ascii_fields(text.substr(start, end - start));
        start = end + 1;
        if (f.empty()) continue;
        std::uint64_t v = 0;
        if (f.size() < 2 || !parse_u64(f[1], v)) v = 0;
        if (f[0] == "MemTotal:") total = v;
        else if (f[0] == "MemAvailable:") available = v;
        else if (f[0] == "SwapTotal:") swap_total = v;
        else if (f[0] == "SwapFree:") swap_free = v;
    }
    MemInfo m;
    // The comparison keeps the unsigned subtraction from wrapping when the free figure exceeds the
    // total.
    m.ram_used = (total > available ? total - available : 0) * 1024;
    m.ram_total = total * 1024;
    m.swap_used = (swap_total > swap_free ? swap_total - swap_free : 0) * 1024;
    m.swap_total = swap_total * 1024;
    return m;
}

// For "0.52 0.58 0.59 1/467 12345" the loads are the first three fields and total_tasks is 467,
// the part after the slash. With fewer than four fields total_tasks keeps its default.
LoadAvg ProcParser::parse_loadavg(std::string_view line) {
    auto f = split_ascii_fields(line);
    LoadAvg l;
    float* loads[] = {&l.load_1m, &l.load_5m, &l.load_15m};
    for (std::size_t k = 0; k < 3; ++k)
        if (k >= f.size() || !parse_f32(f[k], *loads[k])) *loads[k] = 0;
    if (f.size() > 3) {
        std::string_view tasks = f[3];
        if (auto slash = tasks.rfind('/'); slash != std::string_view::npos) tasks = tasks.substr(slash + 1);
        if (!parse_u32(tasks, l.total_tasks)) l.total_tasks = 0;
    }
    return l;
}

} // namespace kc::collector
