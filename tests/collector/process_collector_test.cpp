#include <gtest/gtest.h>

#include <cmath>

#include "kc/collector/process_collector.hpp"
#include "kc/protocol/json_writer.hpp"

using namespace kc;

TEST(ProcessCollector, ReadsColumnsByPosition) {
    const auto items = ProcessCollector::parse_ps_output(
        "  PID  PPID USER     %CPU %MEM   RSS STAT  STARTED COMMAND\n"
        "    1     0 root      0.0  0.1  2048 Ss   09:00:00 /sbin/init splash\n"
        "  812     1 www-data 12.5  3.4 81920 S    08:59:58 nginx:   worker    process\r\n"
        "\n"
        "   \t  \n"
        "  900     1 root      0.0  0.0     0 I    08:59:58\n" // 8 tokens
        "  901     1 postgres  1.0  2.0  4096 Ss   Dec 06   postgres -D /var/lib/postgresql/15/main -c config\n");
    ASSERT_EQ(items.size(), 3u);
    const auto& init = items[0];
    EXPECT_EQ(init.pid, 1u);
    EXPECT_EQ(init.ppid, 0u);
    EXPECT_EQ(init.user, "root");
    EXPECT_EQ(init.cpu_percent, 0.0f);
    EXPECT_EQ(init.mem_percent, 0.1f);
    EXPECT_EQ(init.mem_rss_bytes, 2097152u);
    EXPECT_EQ(init.state, "Ss");
    EXPECT_EQ(init.started, "09:00:00");
    EXPECT_EQ(init.command, "/sbin/init splash");
    EXPECT_EQ(items[1].command, "nginx: worker process"); // runs of blanks become one space, CR removed
    EXPECT_EQ(items[1].cpu_percent, 12.5f);
    // A process older than a day: ps prints its start as two words, which stay out of the command.
    EXPECT_EQ(items[2].started, "Dec 06");
    EXPECT_EQ(items[2].command, "postgres -D /var/lib/postgresql/15/main -c config");
}

TEST(ProcessCollector, HeaderAndEmptyOutput) {
    EXPECT_TRUE(ProcessCollector::parse_ps_output("").empty());
    EXPECT_TRUE(ProcessCollector::parse_ps_output("  PID  PPID USER %CPU %MEM RSS STAT STARTED COMMAND\n").empty());
    // The first line is skipped even when blank; a header on the second line is then read as a process.
    const auto items = ProcessCollector::parse_ps_output("\nPID PPID USER %CPU %MEM RSS STAT STARTED COMMAND\n");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].pid, 0u);
    EXPECT_EQ(items[0].ppid, 0u);
    EXPECT_EQ(items[0].user, "USER");
    EXPECT_EQ(items[0].cpu_percent, 0.0f);
    EXPECT_EQ(items[0].mem_rss_bytes, 0u);
    EXPECT_EQ(items[0].command, "COMMAND");
}

TEST(ProcessCollector, NumberFields) {
    struct Case {
        const char* pid;
        std::uint32_t want_pid;
        const char* cpu;
        float want_cpu;
        const char* rss;
        std::uint64_t want_rss;
    } cases[] = {
        {"+12", 12, "+1.5", 1.5f, "+1", 1024},
        {"-1", 0, "-2.5", -2.5f, "-1", 0},
        {"abc", 0, "abc", 0, "12k", 0},
        {"4294967295", 4294967295u, "inf", 0, "18014398509481983", 18014398509481983ull * 1024},
        {"4294967296", 0, "nan", 0, "18446744073709551616", 0},
        {"++1", 0, "1e3", 1000.0f, "18446744073709551615", UINT64_MAX},
    };
    for (const auto& c : cases) {
        std::string out = std::string("header\n") + c.pid + " 1 u " + c.cpu + " 0 " + c.rss + " S 09:00 cmd\n";
        const auto items = ProcessCollector::parse_ps_output(out);
        ASSERT_EQ(items.size(), 1u) << out;
        EXPECT_EQ(items[0].pid, c.want_pid) << c.pid;
        EXPECT_EQ(items[0].cpu_percent, c.want_cpu) << c.cpu;
        EXPECT_EQ(items[0].mem_rss_bytes, c.want_rss) << c.rss;
    }
}

TEST(ProcessCollector, TwelveTokensJoinIntoCommand) {
    const auto items = ProcessCollector::parse_ps_output("h\n7 1 u 0 0 0 S 10:00 a b c d\n");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].command, "a b c d");
}

TEST(ProcessCollector, ReadsTheAuxFallback) {
    const auto items = ProcessCollector::parse_ps_output(
        "USER         PID %CPU %MEM    VSZ   RSS TTY      STAT START   TIME COMMAND\n"
        "root           1  0.7  0.0  78684 18556 ?        S<Ll 04:08   0:07 /sbin/init --flag\n"
        "root           2  0.0  0.0      0     0 ?        S    Dec16   0:00 [kthreadd]\n");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].pid, 1u);
    EXPECT_EQ(items[0].ppid, 0u);
    EXPECT_EQ(items[0].user, "root");
    EXPECT_EQ(items[0].cpu_percent, 0.7f);
    EXPECT_EQ(items[0].mem_rss_bytes, 18556u * 1024);
    EXPECT_EQ(items[0].state, "S<Ll");
    EXPECT_EQ(items[0].started, "04:08");
    EXPECT_EQ(items[0].command, "/sbin/init --flag");
    EXPECT_EQ(items[1].started, "Dec16");
    EXPECT_EQ(items[1].command, "[kthreadd]");
}

// BusyBox ps knows no %cpu or start: its listings are read by the columns their header names.
TEST(ProcessCollector, ReadsBusyBoxListingsByTheirHeader) {
    const auto o = ProcessCollector::parse_ps_output(
        "PID   PPID  USER     RSS  STAT COMMAND\n"
        "    1     0 root      16m S<   /sbin/init splash\n"
        "    2     0 root        0 SW   [kthreadd]\n"
        "  812     1 www-data 1234 S    nginx:   worker process\n"
        "  813     1 db       1.5g S\n"); // too few columns
    ASSERT_EQ(o.size(), 3u);
    EXPECT_EQ(o[0].pid, 1u);
    EXPECT_EQ(o[0].ppid, 0u);
    EXPECT_EQ(o[0].user, "root");
    EXPECT_EQ(o[0].mem_rss_bytes, 16u << 20);
    EXPECT_EQ(o[0].state, "S<");
    EXPECT_EQ(o[0].command, "/sbin/init splash");
    EXPECT_EQ(o[1].command, "[kthreadd]");
    EXPECT_EQ(o[2].mem_rss_bytes, 1234u * 1024);
    EXPECT_EQ(o[2].ppid, 1u);
    EXPECT_EQ(o[2].command, "nginx: worker process");
    // No share was shown, so none is claimed: not a number, which the answer writes as null.
    for (const auto& p : o) {
        EXPECT_TRUE(std::isnan(p.cpu_percent)) << p.pid;
        EXPECT_TRUE(std::isnan(p.mem_percent)) << p.pid;
    }
    EXPECT_NE(kc::json::to_json(o[0]).find("\"cpu_percent\":null,\"mem_percent\":null"), std::string::npos);

    // Sizes with a unit and a fraction; one past what 64 bits hold saturates as a whole number does.
    struct Size {
        const char* rss;
        std::uint64_t bytes;
    } sizes[] = {
        {"1.5g", 3ull << 29},     {"0.5k", 512},          {"2.m", 2ull << 20},
        {"-2.5m", 0},             {"88888888888888888.", UINT64_MAX},
        {"9999999999.5t", UINT64_MAX},
    };
    for (const auto& c : sizes) {
        const auto r = ProcessCollector::parse_ps_output(std::string("PID RSS COMMAND\n1 ") + c.rss + " init\n");
        ASSERT_EQ(r.size(), 1u) << c.rss;
        EXPECT_EQ(r[0].mem_rss_bytes, c.bytes) << c.rss;
    }

    // The oldest BusyBox form: PID USER TIME COMMAND, no parent, no sizes.
    const auto t = ProcessCollector::parse_ps_output("PID   USER     TIME  COMMAND\n  42 alice     0:01 sleep 60\n");
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].pid, 42u);
    EXPECT_EQ(t[0].user, "alice");
    EXPECT_EQ(t[0].command, "sleep 60");
    EXPECT_EQ(t[0].mem_rss_bytes, 0u);
}

// A listing by uid carries the account names after it: a name with a blank (a directory account) stays
// whole and shifts no column; a uid without a name reads as the number, as ps shows it.
TEST(ProcessCollector, UserNamesWithBlanksByUid) {
    const auto items = ProcessCollector::parse_ps_output(
        "  PID  PPID   UID %CPU %MEM   RSS STAT  STARTED COMMAND\n"
        " 4711     1  1820  0.0  0.0  1024 S    04:32:55 sleep 300\n"
        " 4712     1  1821  0.5  0.1  2048 R    Dec 16   /usr/bin/worker --name a:b\n"
        "    1     0     0  0.0  0.1  2048 Ss   09:00:00 /sbin/init\n"
        "KC-ACCOUNTS\n"
        "natsec doe:*:1820:1820:Natsec Doe:/home/natsec doe:/bin/bash\n"
        "root:x:0:0:root:/root:/bin/bash\n"
        "shadowed:x:0:0::/:/bin/sh\n");
    ASSERT_EQ(items.size(), 3u);
    const auto& p = items[0];
    EXPECT_EQ(p.pid, 4711u);
    EXPECT_EQ(p.user, "natsec doe");
    EXPECT_EQ(p.state, "S");
    EXPECT_EQ(p.started, "04:32:55");
    EXPECT_EQ(p.command, "sleep 300");
    EXPECT_EQ(p.mem_rss_bytes, 1048576u);
    EXPECT_EQ(items[1].user, "1821");
    EXPECT_EQ(items[1].started, "Dec 16");
    EXPECT_EQ(items[1].command, "/usr/bin/worker --name a:b");
    EXPECT_EQ(items[2].user, "root"); // the first name of a uid wins, as with getent
}
