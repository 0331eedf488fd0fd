#include <gtest/gtest.h>

#include "kc/commands/logs.hpp"
#include "kc/commands/processes.hpp"
#include "kc/commands/services.hpp"

using namespace kc::commands;

TEST(CommandLines, Kill) {
    EXPECT_EQ(kill_command_line(4242, 9), "kill -9 4242 || sudo kill -9 4242");
    EXPECT_EQ(kill_command_line(4242, -5), "kill --5 4242 || sudo kill --5 4242");
    EXPECT_EQ(kill_command_line(4294967295u, -2147483647 - 1),
              "kill --2147483648 4294967295 || sudo kill --2147483648 4294967295");
    EXPECT_EQ(kill_guard(0, false), "Safety Guard: Refusing to kill PID 0 (system init/kernel) without override.");
    EXPECT_EQ(kill_guard(2, false), "Safety Guard: Refusing to kill PID 2 (system init/kernel) without override.");
    EXPECT_FALSE(kill_guard(2, true));
    EXPECT_FALSE(kill_guard(3, false));
    EXPECT_FALSE(kill_guard(4194304, false));
    for (std::uint32_t pid : {0u, 4194305u, 2147483648u, 4294967295u})
        EXPECT_EQ(kill_guard(pid, true),
                  "Invalid process ID " + std::to_string(pid) + ": a process ID lies between 1 and 4194304.");
    EXPECT_EQ(std::string(kPsCommand),
              "ps -eo pid,ppid,user,%cpu,%mem,rss,stat,start,command --sort=-%cpu 2>/dev/null"
              " || ps -o pid,ppid,user,rss,stat,args 2>/dev/null || ps aux 2>/dev/null");
}

TEST(CommandLines, Service) {
    EXPECT_EQ(std::string(kListUnitsCommand), "systemctl list-units --type=service --all --no-pager --no-legend");
    for (const char* a : {"start", "stop", "restart", "reload", "enable", "disable", "status"}) EXPECT_TRUE(is_service_action(a));
    for (const char* a : {"Start", "explode", "", "start ", "status;", "kill"}) EXPECT_FALSE(is_service_action(a)) << a;
    EXPECT_EQ(service_command_line("restart", "nginx.service"),
              "sudo systemctl restart -- 'nginx.service' || systemctl restart -- 'nginx.service'");
    EXPECT_EQ(service_command_line("stop", "it's; $(x) `y` -z"),
              R"(sudo systemctl stop -- 'it'\''s; $(x) `y` -z' || systemctl stop -- 'it'\''s; $(x) `y` -z')");
    EXPECT_EQ(service_command_line("status", ""), "sudo systemctl status -- '' || systemctl status -- ''");
}

TEST(CommandLines, UnitJournal) {
    for (const char* unit : {"nginx.service", "a.socket", "b.timer", "-.mount", "multi-user.target", "x.path",
                             "session-1.scope", "it's \"odd\".service"})
        EXPECT_TRUE(is_unit_name(unit)) << unit;
    for (const char* source : {"journald", "syslog", ".service", "nginx.service ", "nginx.Service", "nginx.services",
                               "nginx", "nginx.device", ""})
        EXPECT_FALSE(is_unit_name(source)) << source;
    EXPECT_EQ(unit_journal_command_line("nginx.service", 100), "journalctl -u 'nginx.service' -n 100 --no-pager 2>/dev/null");
    EXPECT_EQ(unit_journal_command_line("-x'; $(id).service", 0),
              R"(journalctl -u '-x'\''; $(id).service' -n 10 --no-pager 2>/dev/null)");
    EXPECT_EQ(unit_journal_command_line("a.timer", 100000), "journalctl -u 'a.timer' -n 500 --no-pager 2>/dev/null");
}
