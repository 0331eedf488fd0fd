/*
 * Checks how a service listing is split into units, first on a fixture file with several units,
 * then on single lines that each isolate one shape. A line needs four columns (name, load, active
 * and sub); what follows becomes the description, with runs of blanks reduced to one. Failure
 * marks and terminal escapes are dropped before the columns are counted.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "kc/collector/services_collector.hpp"
#include "kc/protocol/json_writer.hpp"

using namespace kc;

namespace {
// Binary mode rules out newline translation, so a CRLF line reaches the parser as stored. A file
// that cannot be opened gives an empty string, which parses to no units and stops the test at its
// count.
std::string fixture(const char* name) {
    std::ifstream in(std::string(KC_FIXTURES) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
} // namespace

TEST(ServicesCollector, ReadsARealListing) {
    const auto units = ServicesCollector::parse_list_units(fixture("list-units.txt"));
    ASSERT_EQ(units.size(), 8u);
    EXPECT_EQ(units[0].name, "cron.service");
    EXPECT_EQ(units[0].load, "loaded");
    EXPECT_EQ(units[0].active, "active");
    EXPECT_EQ(units[0].sub, "running");
    EXPECT_EQ(units[0].description, "Regular background program processing daemon");
    // The failure mark stands in a column of its own; the columns keep their meaning.
    EXPECT_EQ(units[2].name, "nginx.service");
    EXPECT_EQ(units[2].load, "loaded");
    EXPECT_EQ(units[2].active, "failed");
    EXPECT_EQ(units[2].sub, "failed");
    EXPECT_EQ(units[4].name, "snapd.service");
    EXPECT_EQ(units[4].load, "not-found");
    EXPECT_EQ(units[4].description, "snapd.service");
    EXPECT_EQ(units[7].description, "A high performance web server"); // CRLF line
    EXPECT_EQ(json::to_json(units[6]),
              R"({"name":"ufw.service","load":"loaded","active":"active","sub":"exited","description":"Uncomplicated firewall"})");
}

TEST(ServicesCollector, LineShapes) {
    // A count of zero means the line must yield no unit, and name and description are then not
    // read. The literals are split after \x8f because a hex escape runs on through any hex digits
    // and would swallow the c of cron.
    struct Case {
        const char* line;
        std::size_t count;
        const char* name;
        const char* description;
    } cases[] = {
        {"cron.service loaded active running Periodic task runner", 1, "cron.service", "Periodic task runner"},
        {"\xe2\x97\x8f""cron.service loaded active running Periodic   task    runner", 1, "cron.service",
         "Periodic task runner"},
        {"*cron.service loaded active running x", 1, "cron.service", "x"},
        {"*\xe2\x97\x8f*a.service loaded active running", 1, "a.service", ""},
        {"a.service loaded active", 0, "", ""},
        {"", 0, "", ""},
        {"\xe2\x97\x8f a.service loaded active", 0, "", ""}, // three columns once the mark is dropped
        // A listing coloured by the server's settings: the escapes go, and the columns keep their meaning.
        {"\x1b[0;1;31m\xe2\x97\x8f\x1b[0m""x.service loaded failed failed X", 1, "x.service", "X"},
        {"\x1b[0;1;31m\xe2\x97\x8f\x1b[0m x.service \x1b[0;1;39mloaded\x1b[0m \x1b[0;1;31mfailed\x1b[0m failed Y\x1b[0m", 1,
         "x.service", "Y"},
        // An escape next to a multi-byte character leaves the character whole.
        {"z.service loaded active running Caf\x1b(\xc3\xa9 au lait", 1, "z.service", "Caf\xc3\xa9 au lait"},
    };
    for (const auto& c : cases) {
        // These lines have no newline at their end, so the final line of a listing must be read
        // without one.
        const auto units = ServicesCollector::parse_list_units(c.line);
        ASSERT_EQ(units.size(), c.count) << c.line;
        if (!c.count) continue;
        EXPECT_EQ(units[0].name, c.name);
        EXPECT_EQ(units[0].description, c.description);
        // The rows that open with an escape byte are the ones describing a failed unit, so the
        // first byte selects where these three states are expected.
        if (c.line[0] == '\x1b') {
            EXPECT_EQ(units[0].load, "loaded");
            EXPECT_EQ(units[0].active, "failed");
            EXPECT_EQ(units[0].sub, "failed");
        }
    }
}
