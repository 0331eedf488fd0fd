// The system probe: one remote script that prints KEY:value lines, and its parser.
#include <limits>
#include <optional>

#include "kc/collector/proc_parser.hpp"
#include "kc/collector/text.hpp"
#include "kc/ssh/executor.hpp"

namespace kc::ssh {

namespace {

// The memory lines are picked by name (SwapTotal and SwapFree stand past the tenth line of /proc/meminfo),
// and the disks' sizes come as lsblk prints them, summed here: a server need not have awk.
constexpr std::string_view kProbeScript =
    "echo \"===SYSINFO_START===\"; "
    "echo \"HOSTNAME:$(hostname 2>/dev/null || uname -n)\"; "
    "echo \"OS_NAME:$(. /etc/os-release 2>/dev/null && echo \"$NAME\" || uname -s)\"; "
    "echo \"OS_VERSION:$(. /etc/os-release 2>/dev/null && echo \"$VERSION\" || uname -r)\"; "
    "echo \"KERNEL:$(uname -r)\"; "
    "echo \"ARCH:$(uname -m)\"; "
    "echo \"UPTIME:$(cat /proc/uptime 2>/dev/null | cut -d' ' -f1 || echo 0)\"; "
    "echo \"CPU_CORES:$(nproc 2>/dev/null || grep -c ^processor /proc/cpuinfo 2>/dev/null || echo 1)\"; "
    "echo \"CPU_MODEL:$(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | cut -d: -f2 | xargs || echo 'Generic CPU')\"; "
    "echo \"MEM_INFO:\"; "
    "grep -E '^(MemTotal|MemAvailable|SwapTotal|SwapFree):' /proc/meminfo 2>/dev/null; "
    "echo \"DISK_RAW:$(df -Pk / 2>/dev/null | tail -n 1)\"; "
    "printf LSBLK_SIZE:; lsblk -b -d -n -o SIZE 2>/dev/null | while read -r s; do printf ' %s' \"$s\"; done; echo; "
    "echo \"LOADAVG_INFO:\"; "
    "cat /proc/loadavg 2>/dev/null; "
    "echo \"===SYSINFO_END===\"";

constexpr auto& trim = collector::trim_ascii;

// The prefix cut stops at the end of s, so a line shorter than p compares unequal instead of
// reading past its end.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Turns 1024-byte blocks into bytes and stops at the largest value instead of wrapping: 2^54 - 1
// blocks still multiply exactly, while 2^54 blocks would wrap to 0 and so give the maximum.
std::uint64_t times_1024(std::uint64_t v) {
    return v > std::numeric_limits<std::uint64_t>::max() / 1024 ? std::numeric_limits<std::uint64_t>::max()
                                                                : v * 1024;
}

// The sizes on the lsblk line, in bytes, summed; what is no whole number counts as nothing.
std::uint64_t sum_of_sizes(std::string_view text) {
    std::uint64_t sum = 0;
    for (auto field : collector::split_ascii_fields(text)) {
        std::uint64_t v = 0;
        if (!collector::parse_u64(field, v)) continue;
        // The room left is compared before adding, because the sum itself could wrap; once the
        // maximum is reached, further sizes leave it there.
        sum = v > std::numeric_limits<std::uint64_t>::max() - sum ? std::numeric_limits<std::uint64_t>::max() : sum + v;
    }
    return sum;
}

// The disk's use as df shows it: its capacity column, else what df computes, used ÷ (used + available)
// rounded up (the blocks reserved for root count for neither), else used ÷ the total.
float disk_use_percent(std::optional<float> df_percent, std::optional<std::uint64_t> used_blocks,
                       std::optional<std::uint64_t> available_blocks, std::uint64_t used_bytes,
                       std::uint64_t total_bytes) {
    if (df_percent) return *df_percent;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // Each test guards the arithmetic below: used × 100 must fit, used + available must fit, and
    // the divisor must not be zero. When one fails, the share of the total is used instead.
    if (used_blocks && available_blocks && *used_blocks <= kMax / 100 && *available_blocks <= kMax - *used_blocks &&
        *used_blocks + *available_blocks != 0) {
        const std::uint64_t u100 = *used_blocks * 100, all = *used_blocks + *available_blocks;
        // Whole-number division plus one for any remainder rounds up without passing through
        // floating point: 1 used and 2 available give 100 / 3 = 33, remainder 1, so 34.
        return static_cast<float>(u100 / all + (u100 % all != 0));
    }
    return total_bytes == 0 ? 0.0f : static_cast<float>(used_bytes) / static_cast<float>(total_bytes) * 100.0f;
}

} // namespace

std::string_view SshExecutor::probe_script() { return kProbeScript; }

// Tells whether the output is whole enough to use: nullopt when each expected line was seen, else
// one phrase naming what is absent in table order, such as "it lacks the uptime, the disk sizes".
// It looks at line beginnings and not at values, so "HOSTNAME:" with nothing after it still counts
// as present.
std::optional<std::string> SshExecutor::probe_output_problem(std::string_view output) {
    struct Line {
        std::string_view begins, what;
    };
    static constexpr Line kLines[] = {
        {"===SYSINFO_START===", "its start"},    {"HOSTNAME:", "the host name"},
        {"OS_NAME:", "the system name"},         {"OS_VERSION:", "the system version"},
        {"KERNEL:", "the kernel release"},       {"ARCH:", "the machine type"},
        {"UPTIME:", "the uptime"},               {"CPU_CORES:", "the processor count"},
        {"CPU_MODEL:", "the processor model"},   {"MEM_INFO:", "the memory section"},
        {"MemTotal:", "the memory total"},       {"DISK_RAW:", "the disk usage"},
        {"LSBLK_SIZE:", "the disk sizes"},       {"LOADAVG_INFO:", "the load section"},
        {"===SYSINFO_END===", "its end"},
    };
    // The load section is addressed by its place in the table, so inserting or removing a row
    // above it must change this number; the assertion below stops the build otherwise.
    constexpr std::size_t kLoadKey = 13;
    static_assert(kLines[kLoadKey].begins == "LOADAVG_INFO:");
    bool seen[std::size(kLines)] = {};
    bool in_load = false, load_line = false;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        // A last line without a line feed is still read; start then moves past the end and the
        // loop stops.
        if (end == std::string_view::npos) end = output.size();
        std::string_view t = trim(output.substr(start, end - start));
        start = end + 1;
        for (std::size_t k = 0; k < std::size(kLines); ++k)
            if (starts_with(t, kLines[k].begins)) seen[k] = true;
        // The header is echoed even when /proc/loadavg can't be read, so the section counts as
        // filled only once a non-empty line that is no "===" marker follows it.
        if (starts_with(t, kLines[kLoadKey].begins)) in_load = true;
        else if (in_load && !t.empty() && !starts_with(t, "===")) load_line = true, in_load = false;
    }
    std::string missing;
    auto add = [&missing](std::string_view what) {
        if (!missing.empty()) missing += ", ";
        missing += what;
    };
    for (std::size_t k = 0; k < std::size(kLines); ++k)
        if (!seen[k]) add(kLines[k].what);
    // Asked only when the header was seen; without it the load section is already in the list and
    // would be named twice.
    if (seen[kLoadKey] && !load_line) add("the load averages (/proc/loadavg)");
    if (missing.empty()) return std::nullopt;
    return "it lacks " + missing;
}

// Turns the output into the two records and has no failure result: whatever is absent or
// unreadable keeps the default set here. A caller that needs to know about gaps has to ask
// probe_output_problem.
std::pair<SystemInfo, LiveMetrics> SshExecutor::parse_probe_output(std::string_view fallback_host,
                                                                   std::string_view primary_ip,
                                                                   std::string_view output) {
    SystemInfo info;
    info.hostname = std::string(fallback_host);
    info.os_name = "Linux";
    info.arch = "x86_64";
    info.cpu_model = "Generic CPU";
    std::uint32_t cores = 1;
    std::uint64_t disk_total = 0, disk_used = 0, lsblk_total = 0, uptime = 0;
    // Empty means df gave no such figure, which is different from a reported 0. The block counts
    // are kept beside the byte values so that the percentage is worked out from unscaled,
    // unsaturated numbers.
    std::optional<std::uint64_t> disk_available, used_blocks, available_blocks;
    std::optional<float> df_percent;
    std::string mem_text, load_line;
    bool in_mem = false, in_load = false;

    auto set_trimmed = [](std::string& field, std::string_view value) {
        auto v = trim(value);
        // An empty value leaves the default standing, so "OS_NAME:" alone still yields "Linux".
        if (!v.empty()) field = std::string(v);
    };

    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string_view::npos) end = output.size();
        std::string_view line = output.substr(start, end - start);
        start = end + 1;
        // Memory lines are collected from line and not from its trimmed copy, so a carriage return
        // has to go here.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string_view t = trim(line);

        // None of these keys is the beginning of another, so their order doesn't affect which one
        // matches.
        static constexpr std::string_view keys[] = {"HOSTNAME:", "OS_NAME:",    "OS_VERSION:", "KERNEL:",
                                                    "ARCH:",     "CPU_MODEL:",  "UPTIME:",     "CPU_CORES:",
                                                    "DISK_RAW:", "LSBLK_SIZE:", "MEM_INFO:",   "LOADAVG_INFO:"};
        std::string_view key;
        for (auto k : keys)
            if (starts_with(t, k)) {
                key = k;
                break;
            }
        if (!key.empty()) {
            std::string_view value = t.substr(key.size());
            // Any key line ends the section before it. The two section keys set their own flag
            // further down, so this reset must come first.
            in_mem = in_load = false;
            if (key == "HOSTNAME:") set_trimmed(info.hostname, value);
            else if (key == "OS_NAME:") set_trimmed(info.os_name, value);
            else if (key == "OS_VERSION:") set_trimmed(info.os_version, value);
            else if (key == "KERNEL:") set_trimmed(info.kernel, value);
            else if (key == "ARCH:") {
                if (!trim(value).empty()) info.arch = std::string(value);
            } else if (key == "CPU_MODEL:") set_trimmed(info.cpu_model, value);
            else if (key == "UPTIME:") {
                double d = 0;
                // Written as !(d > 0) so that a NaN also ends as 0, along with negative numbers
                // and text that is no number.
                if (!collector::parse_f64(trim(value), d) || !(d > 0)) uptime = 0;
                else if (d >= 18446744073709551616.0) uptime = std::numeric_limits<std::uint64_t>::max();
                else uptime = static_cast<std::uint64_t>(d);
            } else if (key == "CPU_CORES:") {
                std::uint32_t n = 0;
                // Never below 1, because the processor estimate further down divides by it.
                cores = collector::parse_u32(trim(value), n) && n > 1 ? n : 1;
            } else if (key == "DISK_RAW:") {
                // df -Pk: file system, 1024-blocks, used, available, capacity ("21%"), mount point.
                auto f = collector::split_ascii_fields(value);
                // A row with fewer than four columns is ignored whole. Otherwise each column
                // stands alone: with "/dev/sda1 1000 200 750 22% /" the total is 1024000 bytes and
                // the use 204800, and a column that doesn't parse leaves its own value unset.
                if (f.size() >= 4) {
                    std::uint64_t v;
                    if (collector::parse_u64(f[1], v)) disk_total = times_1024(v);
                    if (collector::parse_u64(f[2], v)) disk_used = times_1024(v), used_blocks = v;
                    if (collector::parse_u64(f[3], v)) disk_available = times_1024(v), available_blocks = v;
                    std::uint32_t pct = 0;
                    // "22%" gives 22. Without the sign, a number or a value up to 100, df_percent
                    // stays empty and disk_use_percent works the figure out from the blocks.
                    if (f.size() >= 5 && f[4].ends_with('%') && collector::parse_u32(f[4].substr(0, f[4].size() - 1), pct) &&
                        pct <= 100)
                        df_percent = static_cast<float>(pct);
                }
            } else if (key == "LSBLK_SIZE:") {
                lsblk_total = sum_of_sizes(value);
            } else if (key == "MEM_INFO:") in_mem = true;
            else if (key == "LOADAVG_INFO:") in_load = true;
            // A key line is finished here and is never taken as the content of a section.
            continue;
        }
        if (in_mem) {
            // Other lines inside the section, such as the closing marker, are kept from the memory
            // parser.
            if (starts_with(t, "Mem") || starts_with(t, "Swap")) {
                mem_text.append(line);
                mem_text += '\n';
            }
            continue;
        }
        if (in_load && !t.empty()) {
            if (starts_with(t, "===")) continue;
            load_line = std::string(t);
            // Only the first non-empty line after the header is the load line; clearing the flag
            // keeps later output from replacing it.
            in_load = false;
        }
    }

    auto mem = collector::ProcParser::parse_meminfo(mem_text);
    auto load = collector::ProcParser::parse_loadavg(load_line);
    // The size df gives for the root file system comes first; the sum of the disks stands in when
    // df gave none or zero.
    std::uint64_t info_disk_total = disk_total != 0 ? disk_total : lsblk_total;

    // The script takes no processor reading, so the use is estimated from the one-minute load per
    // core and held between 0.5 and 100: a load of 1.5 on 4 cores gives 37.5, and a load of 6
    // gives 150, cut to 100.
    float cpu = load.load_1m / static_cast<float>(cores) * 100.0f;
    if (cpu < 0.5f) cpu = 0.5f;
    if (cpu > 100.0f) cpu = 100.0f;

    info.uptime_seconds = uptime;
    info.cpu_cores = cores;
    info.ram_total_bytes = mem.ram_total;
    info.disk_total_bytes = info_disk_total;
    info.disk_used_bytes = disk_used;
    info.disk_available_bytes = disk_available;
    info.primary_ip = std::string(primary_ip);

    LiveMetrics m;
    m.cpu_percent = cpu;
    m.ram_used_bytes = mem.ram_used;
    m.ram_total_bytes = mem.ram_total;
    m.ram_percent =
        mem.ram_total == 0 ? 0.0f : static_cast<float>(mem.ram_used) / static_cast<float>(mem.ram_total) * 100.0f;
    m.swap_used_bytes = mem.swap_used;
    m.swap_total_bytes = mem.swap_total;
    m.disk_used_bytes = disk_used;
    m.disk_total_bytes = disk_total;
    m.disk_available_bytes = disk_available;
    m.disk_percent = disk_use_percent(df_percent, used_blocks, available_blocks, disk_used, info_disk_total);
    // The script reads no network counters, so both rates are reported as zero.
    m.net_rx_bytes_per_sec = 0;
    m.net_tx_bytes_per_sec = 0;
    m.load_avg_1m = load.load_1m;
    m.load_avg_5m = load.load_5m;
    m.load_avg_15m = load.load_15m;
    m.process_count = load.total_tasks;
    // The moment of parsing on this machine's clock; the output carries no time of its own.
    m.timestamp = Instant::now();
    return {std::move(info), m};
}

} // namespace kc::ssh
