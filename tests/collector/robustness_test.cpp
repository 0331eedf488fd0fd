/*
 * Glues random fragments into 3000 strings and feeds each one to the process, service and log
 * parsers and to the trim and split helpers. No exact result is known for such input, so the
 * checks are limited to properties that must hold whatever the bytes were.
 */
#include <gtest/gtest.h>

#include <random>

#include "kc/collector/logs_collector.hpp"
#include "kc/collector/process_collector.hpp"
#include "kc/collector/services_collector.hpp"
#include "kc/collector/text.hpp"

using namespace kc;

// Remote output is outside input: any bytes at all must parse without a fault (run under ASan to see more).
TEST(CollectorRobustness, ArbitraryBytes) {
    // Joined at random, these pieces give cut-off UTF-8, lone surrogates and numbers past 64 bits.
    // The NUL needs the counted constructor, since a plain literal would end at it and add
    // nothing.
    static const std::string fragments[] = {
        " ", "\t", "\n", "\r\n", "\r", "\xc2\xa0", "\xe3\x80\x80", "\xe2\x80\xa8", "\xe2\x97\x8f", "*", "\xc2", "\xe2\x80",
        "\xe3", "\xff", "\x80", "{", "}", "\"", "\\u", "\\ud83d", "\"MESSAGE\"", ":", ",", "\"PRIORITY\"", "\"3\"",
        "\"__REALTIME_TIMESTAMP\"", "\"-1500000\"", "1", "+", "-", "9999999999999999999999", ".", "e", "USER PID %CPU",
        "abc", "\x1b[0m", std::string(1, '\0')};
    std::mt19937 rng(12345);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(fragments) - 1), len(0, 60);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (std::size_t k = len(rng); k > 0; --k) text += fragments[pick(rng)];
        for (const auto& p : ProcessCollector::parse_ps_output(text)) EXPECT_FALSE(p.user.empty());
        for (const auto& u : ServicesCollector::parse_list_units(text)) EXPECT_FALSE(u.load.empty());
        for (const auto& i : LogsCollector::parse_journalctl_json(text)) EXPECT_EQ(i.source, "journald");
        // The last argument is the input's own first three bytes, so it can be empty or end inside
        // a character.
        const auto plain = LogsCollector::parse_and_filter("syslog", text, "info", text.substr(0, 3));
        for (const auto& i : plain) EXPECT_EQ(i.level, "INFO");
        const auto trimmed = collector::trim(text);
        EXPECT_LE(trimmed.size(), text.size());
        for (auto t : collector::split_whitespace(text)) EXPECT_FALSE(t.empty());
    }
}
