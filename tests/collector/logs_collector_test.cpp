/*
 * Checks the log collector in the order its work runs: choosing a shell command for a source,
 * parsing what that command prints, and filtering the records by level and text. Tests that call a
 * parser directly give it a fixed time, so timestamps and ids can be compared exactly;
 * parse_and_filter is called without one, so its tests leave the time alone. An id joins a time in
 * milliseconds with the record's position in the output. The last test runs the kernel-log command
 * in a real shell, with scripts standing in for dmesg.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "run_process.hpp"

#include <fstream>
#include <sstream>

#include "kc/collector/logs_collector.hpp"
#include "kc/protocol/json_writer.hpp"

using namespace kc;

namespace {

std::string fixture(const char* name) {
    std::ifstream in(std::string(KC_FIXTURES) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// 1765000000 seconds and 250000000 nanoseconds, that is 2025-12-06T05:46:40.250Z; ids built from
// it start with 1765000000250.
const Instant kNow{1'765'000'000, 250'000'000};
LogsCollector::Clock fixed_clock() {
    return [] { return kNow; };
}

std::vector<std::string> messages(const std::vector<LogItem>& items) {
    std::vector<std::string> m;
    for (const auto& i : items) m.push_back(i.message);
    return m;
}

} // namespace

TEST(LogsCollector, SourcesAndCommands) {
    EXPECT_EQ(LogsCollector::get_available_sources(),
              (std::vector<std::string>{"journald", "auth.log", "syslog", "nginx_access", "nginx_error", "dmesg"}));
    // The limit is held between 10 and 500: 0 and 9 become 10, 100000 becomes 500. A source
    // outside the known names gets a fixed journalctl command without the source text in it, so
    // quotes or options in the name do not reach the shell. Names match by exact case, so Journald
    // counts as unknown and loses -o json.
    struct Case {
        const char* source;
        std::uint32_t limit;
        const char* command;
    } cases[] = {
        {"journald", 0, "journalctl -n 10 -o json --no-pager 2>/dev/null"},
        {"journald", 250, "journalctl -n 250 -o json --no-pager 2>/dev/null"},
        {"journald", 100000, "journalctl -n 500 -o json --no-pager 2>/dev/null"},
        {"auth.log", 4294967295u,
         "tail -n 500 /var/log/auth.log 2>/dev/null || journalctl -u ssh -n 500 --no-pager 2>/dev/null"},
        {"syslog", 10, "tail -n 10 /var/log/syslog 2>/dev/null || journalctl -n 10 --no-pager 2>/dev/null"},
        {"nginx_access", 11, "tail -n 11 /var/log/nginx/access.log 2>/dev/null"},
        {"nginx_error", 9, "tail -n 10 /var/log/nginx/error.log 2>/dev/null"},
        {"dmesg", 500,
         "if dmesg -T >/dev/null 2>&1; then dmesg -T 2>/dev/null | tail -n 500; "
         "elif dmesg >/dev/null 2>&1; then dmesg 2>/dev/null | tail -n 500; else dmesg >/dev/null; exit 3; fi"},
        {"Journald", 20, "journalctl -n 20 --no-pager 2>/dev/null"},
        {"nginx.service", 20, "journalctl -n 20 --no-pager 2>/dev/null"},
        {"x'; rm -rf / #$(id)", 20, "journalctl -n 20 --no-pager 2>/dev/null"},
        {"-u sshd", 20, "journalctl -n 20 --no-pager 2>/dev/null"},
    };
    for (const auto& c : cases) EXPECT_EQ(LogsCollector::command_for(c.source, c.limit), c.command) << c.source;
}

TEST(LogsCollector, JournalFixture) {
    const auto items = LogsCollector::parse_journalctl_json(fixture("journal.jsonl"), fixed_clock());
    ASSERT_EQ(items.size(), 5u); // the banner line is not JSON; the blank line is skipped
    EXPECT_EQ(items[0].unit, "ssh.service");
    EXPECT_EQ(items[0].level, "INFO");
    EXPECT_EQ(format_rfc3339(items[0].timestamp), "2024-06-10T06:13:20.123456Z");
    EXPECT_EQ(items[0].id, "1718000000123-0");
    EXPECT_EQ(items[0].source, "journald");
    EXPECT_EQ(items[1].unit, "kernel");
    EXPECT_EQ(items[1].level, "ERROR");
    EXPECT_EQ(items[1].message,
              "EXT4-fs error (device sda1): ext4_find_entry:1463: inode #2: comm \"systemd\": reading directory lblock 0");
    EXPECT_EQ(items[1].id, "1718000001000-1");
    // Escapes and a surrogate pair decode to UTF-8.
    EXPECT_EQ(items[2].message, "caf\u00e9 \u00c9T\u00c9 \U0001F680 launched\ttab\\backslash /slash");
    EXPECT_EQ(items[2].level, "WARN");
    EXPECT_EQ(items[2].id, "1718000002500-2");
    // A message journalctl printed as bytes (not UTF-8) is no string: empty message.
    EXPECT_EQ(items[3].message, "");
    EXPECT_EQ(items[3].level, "CRIT");
    EXPECT_EQ(items[3].unit, "postgresql@15-main.service");
    EXPECT_EQ(items[4].unit, "system");
    EXPECT_EQ(items[4].level, "DEBUG");
    EXPECT_EQ(items[4].timestamp, kNow); // unreadable time
    // With no readable time the id uses the clock's milliseconds; the position is 4 because
    // neither the banner nor the blank line was counted.
    EXPECT_EQ(items[4].id, "1765000000250-4");
}

TEST(LogsCollector, JournalPriorities) {
    // A priority counts when it is a JSON string holding a number from 0 to 255: 0 and 2 give
    // CRIT, 3 ERROR, 4 WARN, 5 and 6 INFO, 7 and 255 DEBUG. Whatever does not fit, such as 256, a
    // leading space or a bare number 3, falls back to INFO and the record is kept.
    struct Case {
        const char* priority; // JSON text of the value, or nullptr for no key
        const char* level;
    } cases[] = {
        {R"("0")", "CRIT"},   {R"("2")", "CRIT"},  {R"("3")", "ERROR"}, {R"("+4")", "WARN"}, {R"("5")", "INFO"},
        {R"("6")", "INFO"},   {R"("7")", "DEBUG"}, {R"("255")", "DEBUG"}, {R"("256")", "INFO"}, {R"("")", "INFO"},
        {R"("-1")", "INFO"},  {R"(" 3")", "INFO"}, {R"("3x")", "INFO"}, {"3", "INFO"},         {"null", "INFO"},
        {nullptr, "INFO"},
    };
    for (const auto& c : cases) {
        std::string line = R"({"MESSAGE":"m")";
        if (c.priority) line += std::string(R"(,"PRIORITY":)") + c.priority;
        line += "}";
        const auto items = LogsCollector::parse_journalctl_json(line, fixed_clock());
        ASSERT_EQ(items.size(), 1u) << line;
        EXPECT_EQ(items[0].level, c.level) << line;
    }
}

TEST(LogsCollector, JournalTimes) {
    // Journal times are microseconds in a JSON string: 1500000 gives 1.5 s and the id 1500-0.
    // Values that cannot be used, among them a bare number and a negative time with a fraction of
    // a second, fall back to the clock for both time and id. The long values step over the first
    // and last representable second: 8210298412799000000 is kept, one second more is not.
    struct Case {
        const char* value; // JSON text
        const char* time;  // nullptr: the current time
        const char* id;
    } cases[] = {
        {R"("1500000")", "1970-01-01T00:00:01.500Z", "1500-0"},
        {R"("-1000000")", "1969-12-31T23:59:59Z", "-1000-0"},
        {R"("+2000000")", "1970-01-01T00:00:02Z", "2000-0"},
        {R"("-1500000")", nullptr, "1765000000250-0"},
        {R"("abc")", nullptr, "1765000000250-0"},
        {R"("")", nullptr, "1765000000250-0"},
        {"1500000", nullptr, "1765000000250-0"},
        {R"("9223372036854775807")", nullptr, "1765000000250-0"},  // beyond the representable dates
        {R"("9223372036854775808")", nullptr, "1765000000250-0"},  // beyond 64 bits
        {R"("8210298412799000000")", "262143-12-31T23:59:59Z", "8210298412799000-0"},
        {R"("8210298412800000000")", nullptr, "1765000000250-0"},
        {R"("-8334632851200000000")", "-262144-01-01T00:00:00Z", "-8334632851200000-0"},
        {R"("-8334632851201000000")", nullptr, "1765000000250-0"},
    };
    for (const auto& c : cases) {
        std::string line = std::string(R"({"__REALTIME_TIMESTAMP":)") + c.value + R"(,"MESSAGE":"x"})";
        const auto items = LogsCollector::parse_journalctl_json(line, fixed_clock());
        ASSERT_EQ(items.size(), 1u) << line;
        if (c.time) EXPECT_EQ(format_rfc3339(items[0].timestamp), c.time) << line;
        else EXPECT_EQ(items[0].timestamp, kNow) << line;
        EXPECT_EQ(items[0].id, c.id) << line;
    }
}

TEST(LogsCollector, JournalOddValues) {
    // 42, the array and the quoted text are valid JSON, so they become records without a message;
    // the line that is not JSON gives none. That leaves four records, at positions 0 to 3.
    const auto items = LogsCollector::parse_journalctl_json(
        "42\n{not json}\n  {\"MESSAGE\":7,\"_SYSTEMD_UNIT\":1,\"SYSLOG_IDENTIFIER\":\"cron\"}  \n[1,2]\n\"text\"\n",
        fixed_clock());
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(json::to_json(items[0]),
              R"({"id":"1765000000250-0","timestamp":"2025-12-06T05:46:40.250Z","level":"INFO","unit":"system","message":"","source":"journald"})");
    EXPECT_EQ(items[1].message, "");
    EXPECT_EQ(items[1].unit, "cron");
    EXPECT_EQ(items[1].id, "1765000000250-1"); // the line that is not JSON used up no position
    EXPECT_EQ(items[3].id, "1765000000250-3");
}

TEST(LogsCollector, PlainLines) {
    // Level words are looked for inside the line in either case, so "no errors found" counts as
    // ERROR, while critical is not such a word and gives INFO. The date in the first line is
    // ignored in favour of kNow.
    const auto items = LogsCollector::parse_plain_lines(
        "Jun 10 06:13:20 web-01 CRON[1]: no errors found\n"
        "\n"
        "connection FAILED for user\r\n"
        "   WARNING: disk almost full   \n"
        "critical section entered\n"
        "\x1b[31mred error\x1b[0m\n",
        "syslog", kNow);
    ASSERT_EQ(items.size(), 5u);
    const char* levels[] = {"ERROR", "ERROR", "WARN", "INFO", "ERROR"};
    // Position 1 is missing: the empty line gives no record but is counted, unlike a non-JSON line
    // in the journal parser.
    const char* ids[] = {"1765000000250-0", "1765000000250-2", "1765000000250-3", "1765000000250-4",
                         "1765000000250-5"};
    for (std::size_t k = 0; k < items.size(); ++k) {
        EXPECT_EQ(items[k].level, levels[k]) << k;
        EXPECT_EQ(items[k].id, ids[k]) << k;
        EXPECT_EQ(items[k].unit, "syslog");
        EXPECT_EQ(items[k].source, "syslog");
        EXPECT_EQ(items[k].timestamp, kNow);
    }
    EXPECT_EQ(items[2].message, "WARNING: disk almost full");
    EXPECT_EQ(items[4].message, "\x1b[31mred error\x1b[0m");
}

TEST(LogsCollector, ChoosesTheParser) {
    const std::string journal = R"({"MESSAGE":"hello","_SYSTEMD_UNIT":"a.service"})";
    auto a = LogsCollector::parse_and_filter("journald", journal, std::nullopt, std::nullopt);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].message, "hello");
    auto b = LogsCollector::parse_and_filter("Journald", journal, std::nullopt, std::nullopt);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].message, journal);
    EXPECT_EQ(b[0].unit, "Journald");
    // journalctl's notice of an empty journal (a unit without lines, auth.log falling back to the journal) is
    // no record; a log line that only mentions it is one.
    for (const char* source : {"journald", "nginx.service", "auth.log", "syslog"})
        EXPECT_TRUE(LogsCollector::parse_and_filter(source, "-- No entries --\n", std::nullopt, std::nullopt).empty())
            << source;
    auto c = LogsCollector::parse_and_filter("syslog", "-- No entries --\nsshd: -- No entries -- seen\n", std::nullopt,
                                             std::nullopt);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].message, "sshd: -- No entries -- seen");
    // Just the part after the time is compared, since no clock was passed in. The notice was
    // dropped but counted, so the next line has position 1.
    EXPECT_EQ(c[0].id.substr(c[0].id.find('-')), "-1");
    EXPECT_TRUE(LogsCollector::parse_and_filter("journald", "", std::nullopt, std::nullopt).empty());
}

TEST(LogsCollector, Filters) {
    const std::string text = "boot ok\nssh error here\nwarn: ssh slow\nSTRASSE closed\nxsshy\n";
    using Opt = std::optional<std::string>;
    // Level names match without regard to case, but the word for no filter is ALL in capitals: all
    // is taken as a level and keeps nothing. A blank search is ignored, yet a search is not
    // trimmed: " SSH" needs the space and finds just "warn: ssh slow". With both given, a record
    // has to pass both.
    struct Case {
        Opt level, search;
        std::vector<std::string> kept;
    } cases[] = {
        {std::nullopt, std::nullopt, {"boot ok", "ssh error here", "warn: ssh slow", "STRASSE closed", "xsshy"}},
        {"", "   ", {"boot ok", "ssh error here", "warn: ssh slow", "STRASSE closed", "xsshy"}},
        {"ALL", std::nullopt, {"boot ok", "ssh error here", "warn: ssh slow", "STRASSE closed", "xsshy"}},
        {"all", std::nullopt, {}},
        {"warn", std::nullopt, {"warn: ssh slow"}},
        {"Error", std::nullopt, {"ssh error here"}},
        {std::nullopt, " SSH", {"warn: ssh slow"}},
        {std::nullopt, "SSH", {"ssh error here", "warn: ssh slow", "xsshy"}},
        {"INFO", "ssh", {"xsshy"}},
        {std::nullopt, "strasse", {"STRASSE closed"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(messages(LogsCollector::parse_and_filter("syslog", text, c.level, c.search)), c.kept)
            << c.level.value_or("<none>") << "|" << c.search.value_or("<none>");
}

TEST(LogsCollector, SearchFoldsUnicodeAndMatchesJournalUnits) {
    EXPECT_EQ(LogsCollector::to_lower("\xc3\x89T\xc3\x89 \xce\xa3\xce\x9f\xce\xa6\xce\x9f\xce\xa3"),
              "\xc3\xa9t\xc3\xa9 \xcf\x83\xce\xbf\xcf\x86\xce\xbf\xcf\x82"); // ÉTÉ ΣΟΦΟΣ -> été σοφος, final sigma
    EXPECT_EQ(LogsCollector::to_lower("\xc4\xb0"), "i\xcc\x87");            // İ -> i + combining dot (full mapping)
    // The literals are split so that the letter after \xff is not read as a further hex digit.
    EXPECT_EQ(LogsCollector::to_lower("A\xff" "B"), "a\xff" "b");            // stray bytes pass through

    const std::string journal = "{\"MESSAGE\":\"Caf\\u00c9 open\",\"_SYSTEMD_UNIT\":\"Nginx.service\"}\n"
                                "{\"MESSAGE\":\"other\",\"_SYSTEMD_UNIT\":\"cron.service\"}\n";
    // The journal text spells É as an escape, so a match on é shows that the search works on the
    // decoded message in folded case, while the result keeps its original case.
    EXPECT_EQ(messages(LogsCollector::parse_and_filter("journald", journal, std::nullopt, "caf\xc3\xa9")),
              std::vector<std::string>{"Caf\xc3\x89 open"});
    EXPECT_EQ(messages(LogsCollector::parse_and_filter("journald", journal, std::nullopt, "NGINX")),
              std::vector<std::string>{"Caf\xc3\x89 open"});
    // Plain records match by message only, although their unit is the source text.
    EXPECT_TRUE(LogsCollector::parse_and_filter("syslog", "one\ntwo\n", std::nullopt, "syslog").empty());
}

// The kernel-log command run by a real shell against stand-in dmesg programs: the plain form is used when
// -T fails (a pipeline's status would have hidden it), and a log that cannot be read says why.
TEST(LogsCollector, KernelLogFallbackAndRestriction) {
    char tmpl[] = "/tmp/kc-dmesg-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    // Writes a script named dmesg, puts its directory first in PATH and runs the real command
    // there; the other tools are still found further along. The temporary stream closes at the end
    // of its statement, so the script is complete before chmod and the shell touch it. Each run
    // overwrites the same script and err file.
    auto stand_in = [&](const std::string& body) {
        std::ofstream(dir + "/dmesg") << "#!/bin/sh\n" << body;
        kc::test::run_shell("chmod 0755 " + kc::test::shell_quote(dir + "/dmesg"));
        return kc::test::run_shell("PATH=" + kc::test::shell_quote(dir) + ":$PATH sh -c " +
                                   kc::test::shell_quote(LogsCollector::command_for("dmesg", 2)) + " 2>" +
                                   kc::test::shell_quote(dir + "/err"));
    };
    auto no_t = stand_in("[ \"$1\" = -T ] && { echo 'dmesg: invalid option -- T' >&2; exit 1; }\n"
                         "printf '[    0.1] one\\n[    0.2] two\\n[    0.3] three\\n'\n");
    EXPECT_EQ(no_t.status, 0);
    // The limit of 2 is raised to 10, which is why three lines come back.
    EXPECT_EQ(no_t.out, "[    0.1] one\n[    0.2] two\n[    0.3] three\n");
    // The script prints raw when run without -T, so its absence shows that the first form was
    // chosen.
    auto with_t = stand_in("[ \"$1\" = -T ] && { echo '[Thu Dec 17 08:00:00 2026] human'; exit 0; }\necho raw\n");
    EXPECT_EQ(with_t.out, "[Thu Dec 17 08:00:00 2026] human\n");
    // Both probes fail, so the last branch runs dmesg once more with its error output kept and
    // exits with its own status.
    auto denied = stand_in("echo 'dmesg: read kernel buffer failed: Operation not permitted' >&2; exit 1\n");
    EXPECT_EQ(denied.status, LogsCollector::kDmesgUnreadable);
    EXPECT_EQ(denied.out, "");
    const std::string err = kc::test::run_shell("cat " + kc::test::shell_quote(dir + "/err")).out;
    EXPECT_EQ(LogsCollector::dmesg_unreadable_error(err),
              "The kernel log is restricted on this server: only root may read it (dmesg: read kernel buffer failed: "
              "Operation not permitted)");
    EXPECT_EQ(LogsCollector::dmesg_unreadable_error("sh: 1: dmesg: not found\n"),
              "The kernel log cannot be read on this server: sh: 1: dmesg: not found");
    std::filesystem::remove_all(dir);
}
