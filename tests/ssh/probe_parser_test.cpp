/*
 * Feeds recorded and hand-written probe text to the parsers and compares the resulting figures,
 * without any connection. Most tests go through parse(), which supplies a fixed host and address,
 * so a value the text lacks shows up as its default. Reading and judging are separate steps:
 * parsing accepts even empty text and fills in defaults, while probe_output_problem, tested last,
 * says whether the text was complete enough to count as a sample. The recorded outputs are shared
 * between tests, so a changed fixture moves expected numbers in several places.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "kc/collector/proc_parser.hpp"
#include "kc/ssh/executor.hpp"

using kc::collector::ProcParser;
using kc::ssh::SshExecutor;

namespace {

// The check is EXPECT because gtest's ASSERT macros need a function returning void. A missing
// fixture is therefore reported, and the test carries on with empty text.
std::string fixture(const std::string& name) {
    // Beside this source file, named by the build: a compiler cache may make __FILE__ relative.
    std::ifstream f(std::filesystem::path(KC_TEST_FIXTURES) / name);
    std::stringstream ss;
    ss << f.rdbuf();
    EXPECT_FALSE(ss.str().empty()) << "missing fixture " << name;
    return ss.str();
}

// The first argument is the host name to fall back on, the second comes back as primary_ip. The
// result pairs the description of the system with the live metrics.
auto parse(std::string_view out) { return SshExecutor::parse_probe_output("db.example", "10.0.0.9", out); }

// Both /proc/meminfo and df -k count in units of 1024 bytes. The 64-bit type matters: 24682076 KiB
// is about 25 billion bytes, more than 32 bits hold.
constexpr std::uint64_t KiB = 1024;

} // namespace

TEST(ProbeParser, RealOutputOfThisSystem) {
    auto [info, m] = parse(fixture("probe_debian12.txt"));
    EXPECT_EQ(info.hostname, "vm");
    EXPECT_EQ(info.os_name, "Debian GNU/Linux");
    EXPECT_EQ(info.os_version, "12 (bookworm)");
    EXPECT_EQ(info.kernel, "6.18.44-fc-v2771");
    EXPECT_EQ(info.arch, "x86_64");
    EXPECT_EQ(info.uptime_seconds, 1626u);
    EXPECT_EQ(info.cpu_cores, 8u);
    EXPECT_EQ(info.cpu_model, "AMD EPYC");
    EXPECT_EQ(info.ram_total_bytes, 24682076 * KiB);
    EXPECT_EQ(info.disk_total_bytes, 264212084 * KiB);
    EXPECT_EQ(info.disk_used_bytes, 20148364 * KiB);
    EXPECT_EQ(info.primary_ip, "10.0.0.9");
    EXPECT_EQ(m.ram_total_bytes, 24682076 * KiB);
    // Used memory is MemTotal minus MemAvailable, here 2001704 KiB.
    EXPECT_EQ(m.ram_used_bytes, (24682076 - 22680372) * KiB);
    EXPECT_EQ(m.swap_total_bytes, 0u);
    EXPECT_EQ(m.disk_total_bytes, 264212084 * KiB);
    EXPECT_FLOAT_EQ(m.load_avg_1m, 6.5f);
    EXPECT_FLOAT_EQ(m.load_avg_5m, 4.38f);
    EXPECT_FLOAT_EQ(m.load_avg_15m, 2.31f);
    // The process count is the number after the slash in the load line's fourth field.
    EXPECT_EQ(m.process_count, 235u);
    // The processor figure is estimated from the one-minute load per core: 6.5 ÷ 8 gives 81.25
    // percent.
    EXPECT_FLOAT_EQ(m.cpu_percent, 6.5f / 8 * 100);
    // Read from df, not derived: total minus used would be 244063720 KiB, three times as much.
    EXPECT_EQ(info.disk_available_bytes, 80188824 * KiB);
    EXPECT_EQ(m.disk_available_bytes, 80188824 * KiB);
    EXPECT_FLOAT_EQ(m.disk_percent, 21.0f); // df's capacity column, not used ÷ total (7.6)
    EXPECT_EQ(m.net_rx_bytes_per_sec, 0u);
    EXPECT_EQ(m.net_tx_bytes_per_sec, 0u);
    // A lower bound is enough to show that the timestamp was filled in.
    EXPECT_GT(m.timestamp.secs, 1700000000);
}

// Real `df -Pk` lines (GNU and BusyBox) of an ext4 file system with its reserved blocks: the blocks
// reserved for root are neither used nor available, so available is not total minus used, and the use is
// used ÷ (used + available), as df shows it.
TEST(ProbeParser, DiskAsDfReportsIt) {
    std::istringstream lines(fixture("df_reserved_blocks.txt"));
    int rows = 0;
    for (std::string line; std::getline(lines, line);) {
        // The fixture keeps the heading lines of both df outputs; only data rows are parsed.
        if (line.starts_with("Filesystem")) continue;
        ++rows;
        // The row stands alone, with no lsblk sizes, so every disk figure has to come from df.
        auto [info, m] = parse("DISK_RAW:" + line + "\n");
        EXPECT_EQ(info.disk_total_bytes, 56037 * KiB) << line;
        EXPECT_EQ(info.disk_used_bytes, 30734 * KiB);
        EXPECT_EQ(info.disk_available_bytes, 20717 * KiB);
        // Total minus used is 25303 KiB, 4586 more than df calls available: the reserved blocks.
        EXPECT_NE(*info.disk_available_bytes, info.disk_total_bytes - info.disk_used_bytes);
        EXPECT_EQ(m.disk_available_bytes, 20717 * KiB);
        EXPECT_FLOAT_EQ(m.disk_percent, 60.0f);
        // Without the capacity column the same figure is computed, rounded up as df rounds it.
        std::string no_column = line;
        // Only the percentage is replaced, so the row keeps its number of fields. If "60%" were
        // absent, replace would throw and the test would fail.
        no_column.replace(no_column.find("60%"), 3, "-");
        // 30734 ÷ (30734 + 20717) is 59.7 percent, which rounds up to 60.
        EXPECT_FLOAT_EQ(parse("DISK_RAW:" + no_column + "\n").second.disk_percent, 60.0f) << no_column;
    }
    // Guards the loop: an empty fixture would otherwise check nothing.
    EXPECT_EQ(rows, 2);

    struct Case {
        std::string raw;
        // nullopt means that df gave no usable number, which differs from 0, a file system with
        // nothing left for users.
        std::optional<std::uint64_t> available;
        float percent;
    } cases[] = {
        {"/dev/sda1 1000 200 800 - /", 800 * KiB, 20.0f},    // exactly 20: not rounded up
        {"/dev/sda1 1000 201 799 - /", 799 * KiB, 21.0f},    // 20.1 rounds up
        {"/dev/sda1 1000 950 0 100% /", 0, 100.0f},          // full for users, 5% still reserved
        {"/dev/sda1 1000 0 0 - /", 0, 0.0f},                 // nothing used or free
        {"/dev/sda1 1000 50 x 7% /", std::nullopt, 7.0f},    // the column stands
        {"/dev/sda1 1000 50 y 700% /", std::nullopt, 5.0f},  // no percentage: used ÷ total
        {"/dev/sda1 100 50", std::nullopt, 0.0f},            // too few fields
    };
    // Each row goes through the whole parser, and both structures must agree on the available
    // space. With 201 used and 799 available the use is 201 ÷ 1000, 20.1 percent, hence 21. With 0
    // and 0 there is nothing to divide by, and the result is 0.
    for (const auto& c : cases) {
        auto [info, m] = parse("DISK_RAW:" + c.raw + "\n");
        EXPECT_EQ(info.disk_available_bytes, c.available) << c.raw;
        EXPECT_EQ(m.disk_available_bytes, c.available) << c.raw;
        EXPECT_FLOAT_EQ(m.disk_percent, c.percent) << c.raw;
    }
}

TEST(ProbeParser, SwapIsReadWhereverItStands) {
    // The full /proc/meminfo has SwapTotal and SwapFree on lines 15 and 16.
    auto mem = ProcParser::parse_meminfo(fixture("meminfo_with_swap.txt"));
    EXPECT_EQ(mem.swap_total, 2097148 * KiB);
    // Total minus free, 524288 KiB.
    EXPECT_EQ(mem.swap_used, (2097148 - 1572860) * KiB);
    EXPECT_EQ(mem.ram_total, 24682076 * KiB);
    // Output cut after ten lines (as an older probe printed it) holds no swap figures.
    auto [info, m] = parse(fixture("probe_head10_debian12.txt"));
    EXPECT_EQ(m.swap_total_bytes, 0u);
    // The memory lines come within the first ten, so RAM is still read although swap is lost:
    // 1999304 KiB used.
    EXPECT_EQ(m.ram_used_bytes, (24682076 - 22682772) * KiB);
}

TEST(ProbeParser, EmptyOutputGivesTheDefaults) {
    auto [info, m] = parse("");
    // The host name falls back to the name passed in, not to an empty string.
    EXPECT_EQ(info.hostname, "db.example");
    EXPECT_EQ(info.os_name, "Linux");
    EXPECT_EQ(info.os_version, "");
    EXPECT_EQ(info.kernel, "");
    EXPECT_EQ(info.arch, "x86_64");
    EXPECT_EQ(info.cpu_model, "Generic CPU");
    // The load is divided by the core count, so the default must not be 0.
    EXPECT_EQ(info.cpu_cores, 1u);
    EXPECT_EQ(info.uptime_seconds, 0u);
    EXPECT_EQ(info.ram_total_bytes, 0u);
    EXPECT_EQ(info.disk_total_bytes, 0u);
    // The estimate has a floor of 0.5, which even a load of zero gets.
    EXPECT_FLOAT_EQ(m.cpu_percent, 0.5f);
    // With a total of 0 the percentages are set to 0 instead of becoming the NaN of 0 ÷ 0.
    EXPECT_EQ(m.ram_percent, 0.0f);
    EXPECT_EQ(m.disk_percent, 0.0f);
    EXPECT_EQ(m.process_count, 0u);
}

TEST(ProbeParser, FieldRules) {
    struct Case {
        const char* what;
        std::string out;
        // Type erasure lets generic lambdas, each of a different type, share one table; a check
        // leaves the structure it does not need unnamed.
        std::function<void(const kc::SystemInfo&, const kc::LiveMetrics&)> check;
    };
    // Each case carries only the lines its rule needs, so all else stays at its default. Unusable
    // numbers fall back instead of failing: a core count of 0, "abc" or nothing gives 1. Results
    // are kept in range: load 16 on 4 cores would be 400 percent and is held at 100, and an lsblk
    // sum that would wrap round past 64 bits stays at the maximum.
    const Case cases[] = {
        {"empty hostname keeps the host", "HOSTNAME:   \n",
         [](auto& i, auto&) { EXPECT_EQ(i.hostname, "db.example"); }},
        {"arch keeps the blank after the colon", "ARCH: aarch64\n", [](auto& i, auto&) { EXPECT_EQ(i.arch, " aarch64"); }},
        {"blank arch keeps the default", "ARCH:   \n", [](auto& i, auto&) { EXPECT_EQ(i.arch, "x86_64"); }},
        {"cores 0", "CPU_CORES:0\n", [](auto& i, auto&) { EXPECT_EQ(i.cpu_cores, 1u); }},
        {"cores abc", "CPU_CORES:abc\n", [](auto& i, auto&) { EXPECT_EQ(i.cpu_cores, 1u); }},
        {"cores empty", "CPU_CORES:\n", [](auto& i, auto&) { EXPECT_EQ(i.cpu_cores, 1u); }},
        {"cores +8", "CPU_CORES:+8\n", [](auto& i, auto&) { EXPECT_EQ(i.cpu_cores, 8u); }},
        {"load 16 on 4 cores", "CPU_CORES:4\nLOADAVG_INFO:\n16.00 1 1 1/1 1\n",
         [](auto&, auto& m) { EXPECT_FLOAT_EQ(m.cpu_percent, 100.0f); }},
        {"load 0 gives the floor", "CPU_CORES:4\nLOADAVG_INFO:\n0.00 0.00 0.00 1/10 1\n",
         [](auto&, auto& m) { EXPECT_FLOAT_EQ(m.cpu_percent, 0.5f); }},
        {"uptime fraction", "UPTIME: 12.9 \n", [](auto& i, auto&) { EXPECT_EQ(i.uptime_seconds, 12u); }},
        {"uptime exponent", "UPTIME:1e3\n", [](auto& i, auto&) { EXPECT_EQ(i.uptime_seconds, 1000u); }},
        {"uptime negative", "UPTIME:-5\n", [](auto& i, auto&) { EXPECT_EQ(i.uptime_seconds, 0u); }},
        {"uptime text", "UPTIME:soon\n", [](auto& i, auto&) { EXPECT_EQ(i.uptime_seconds, 0u); }},
        {"ram 75 percent", "MEM_INFO:\nMemTotal: 8000000 kB\nMemAvailable: 2000000 kB\n",
         [](auto& i, auto& m) {
             // 8000000 minus 2000000 leaves 6000000 used, 75 percent. In the two cases that
             // follow, a missing MemAvailable counts as 0, so all memory is used, and one above
             // the total gives 0 used instead of wrapping below zero.
             EXPECT_EQ(i.ram_total_bytes, 8000000 * KiB);
             EXPECT_EQ(m.ram_used_bytes, 6000000 * KiB);
             EXPECT_FLOAT_EQ(m.ram_percent, 75.0f);
         }},
        {"no MemAvailable", "MEM_INFO:\nMemTotal: 100 kB\n",
         [](auto&, auto& m) { EXPECT_EQ(m.ram_used_bytes, 100 * KiB); }},
        {"MemAvailable above MemTotal", "MEM_INFO:\nMemTotal: 100 kB\nMemAvailable: 200 kB\n",
         [](auto&, auto& m) { EXPECT_EQ(m.ram_used_bytes, 0u); }},
        {"memory lines outside the section", "MemTotal: 100 kB\nMEM_INFO:\nKERNEL:6\nMemTotal: 200 kB\n",
         [](auto& i, auto&) { EXPECT_EQ(i.ram_total_bytes, 0u); }},
        {"disk with too few fields falls back to lsblk for the description only",
         "DISK_RAW:/dev/sda 100 50\nLSBLK_SIZE:500\n",
         [](auto& i, auto& m) {
             // lsblk sizes are taken as bytes, unlike df's blocks, so 500 stays 500. The live
             // metrics do not take over this total.
             EXPECT_EQ(i.disk_total_bytes, 500u);
             EXPECT_EQ(i.disk_used_bytes, 0u);
             EXPECT_EQ(m.disk_total_bytes, 0u);
             EXPECT_EQ(m.disk_percent, 0.0f);
         }},
        {"disk used against the lsblk total", "DISK_RAW:/dev/sda x 1 y /\nLSBLK_SIZE:4096\n",
         [](auto& i, auto& m) {
             // The total "x" is unreadable but the used column is not: 1 block is 1024 bytes, a
             // quarter of the 4096 from lsblk.
             EXPECT_EQ(i.disk_used_bytes, 1024u);
             EXPECT_FLOAT_EQ(m.disk_percent, 25.0f);
         }},
        {"lsblk exponent form is no number", "LSBLK_SIZE:2.74878e+11\n",
         [](auto& i, auto&) { EXPECT_EQ(i.disk_total_bytes, 0u); }},
        {"lsblk sizes as the script prints them are summed", "LSBLK_SIZE: 0 274877906944 512\n",
         [](auto& i, auto&) { EXPECT_EQ(i.disk_total_bytes, 274877907456u); }},
        {"no lsblk", "LSBLK_SIZE:\n", [](auto& i, auto&) { EXPECT_EQ(i.disk_total_bytes, 0u); }},
        {"a size that is no whole number counts nothing", "LSBLK_SIZE: 1.5G 100 -3\n",
         [](auto& i, auto&) { EXPECT_EQ(i.disk_total_bytes, 100u); }},
        {"a sum past the largest figure stays there", "LSBLK_SIZE: 18446744073709551615 1\n",
         [](auto& i, auto&) { EXPECT_EQ(i.disk_total_bytes, 18446744073709551615u); }},
        {"no loadavg: the end marker is skipped", "LOADAVG_INFO:\n===SYSINFO_END===\n",
         [](auto&, auto& m) {
             // The marker stands where the load line belongs and must not be read as one; the
             // processor figure then drops to its floor.
             EXPECT_EQ(m.load_avg_1m, 0.0f);
             EXPECT_EQ(m.process_count, 0u);
             EXPECT_FLOAT_EQ(m.cpu_percent, 0.5f);
         }},
        {"only the first load line counts", "LOADAVG_INFO:\n\n1.0 2.0 3.0 1/7 9\n4.0 5.0 6.0 1/8 9\n",
         [](auto&, auto& m) {
             // The blank line is passed over, the next line is taken, and the second set of
             // figures is ignored.
             EXPECT_FLOAT_EQ(m.load_avg_1m, 1.0f);
             EXPECT_EQ(m.process_count, 7u);
         }},
        {"login noise before the start marker", "Welcome!\nLast login: today\n===SYSINFO_START===\nKERNEL:6.1\n",
         [](auto& i, auto&) {
             // Text ahead of the marker sets no field. The marker is optional all the same, as the
             // other cases parse without it.
             EXPECT_EQ(i.kernel, "6.1");
             EXPECT_EQ(i.hostname, "db.example");
         }},
        {"carriage returns are dropped", "HOSTNAME:web\r\nARCH:arm64\r\nMEM_INFO:\r\nMemTotal: 4 kB\r\n",
         [](auto& i, auto&) {
             // A carriage return left in place would make this "web\r" and fail the comparison.
             EXPECT_EQ(i.hostname, "web");
             EXPECT_EQ(i.arch, "arm64");
             EXPECT_EQ(i.ram_total_bytes, 4 * KiB);
         }},
    };
    for (const auto& c : cases) {
        // Adds the case's name to any failure inside the lambda, which otherwise shows only its
        // own line.
        SCOPED_TRACE(c.what);
        auto [info, m] = parse(c.out);
        c.check(info, m);
    }
}

// The fields are read independently: one that is missing or no number becomes 0 and the rest still
// count. The task count is what follows the slash, 345 in "2/345", or the whole field if there is
// no slash, as with "7".
TEST(ProcParser, LoadAverageLines) {
    struct Case {
        const char* line;
        float l1, l5, l15;
        std::uint32_t tasks;
    } cases[] = {
        {"0.50 0.40 0.30 2/345 6789", 0.5f, 0.4f, 0.3f, 345},
        {"", 0, 0, 0, 0},
        {"1 2", 1, 2, 0, 0},
        {"a b c 7", 0, 0, 0, 7},
        {"1 1 1 x/", 1, 1, 1, 0},
    };
    for (const auto& c : cases) {
        auto l = ProcParser::parse_loadavg(c.line);
        EXPECT_FLOAT_EQ(l.load_1m, c.l1) << c.line;
        EXPECT_FLOAT_EQ(l.load_5m, c.l5) << c.line;
        EXPECT_FLOAT_EQ(l.load_15m, c.l15) << c.line;
        EXPECT_EQ(l.total_tasks, c.tasks) << c.line;
    }
}

// Only a whole probe is a sample: one cut anywhere (a dropped connection, a tool that died) is refused
// instead of being read as zeros.
TEST(ProbeOutput, OnlyAWholeOutputIsASample) {
    const std::string whole = fixture("probe_debian12.txt");
    EXPECT_EQ(SshExecutor::probe_output_problem(whole), std::nullopt);
    // Keeps everything ahead of the given text and drops the text itself. If it is not found, the
    // whole output remains, which has no problem to report, so the case fails visibly.
    auto cut_before = [&](std::string_view at) { return whole.substr(0, whole.find(at)); };
    struct Case {
        std::string out;
        // The full message, naming each gap in the order the probe prints its sections; a change
        // of wording or order breaks these cases.
        std::string missing;
    } cases[] = {
        {"", "it lacks its start, the host name, the system name, the system version, the kernel release, the "
             "machine type, the uptime, the processor count, the processor model, the memory section, the memory "
             "total, the disk usage, the disk sizes, the load section, its end"},
        {cut_before("MemTotal:"), "it lacks the memory total, the disk usage, the disk sizes, the load section, its end"},
        {cut_before("DISK_RAW:"), "it lacks the disk usage, the disk sizes, the load section, its end"},
        {cut_before("===SYSINFO_END==="), "it lacks its end"},
        // No /proc/loadavg: the end line follows the load key at once.
        {cut_before("LOADAVG_INFO:") + "LOADAVG_INFO:\n===SYSINFO_END===\n", "it lacks the load averages (/proc/loadavg)"},
    };
    // An empty optional equals no string, so a cut output accepted as whole fails here. The cut at
    // MemTotal leaves the memory heading in place, so only the total is missing, not the section.
    // Likewise a load key without figures is reported differently from a load section that never
    // came.
    for (const auto& c : cases) EXPECT_EQ(SshExecutor::probe_output_problem(c.out), c.missing) << c.out;
}
