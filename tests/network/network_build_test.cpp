/*
 * Checks the building blocks of the network commands without a server: the overview script, the
 * parser that cuts its output into five boxes, the check on diagnostic targets and the command
 * lines built from them. The script and the curl command are also run in a local shell, and the
 * script's output goes through the same parser as the handwritten samples. The firewall cases swap
 * in small shell scripts for the real tools, so they depend on what the machine has installed and
 * skip themselves where that would disturb the result.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kc/collector/network_sections.hpp"
#include "kc/commands/network_build.hpp"
#include "run_process.hpp"

using kc::collector::extract_section;
using kc::collector::parse_network_overview;

TEST(NetworkOverview, ScriptIsFixed) {
    auto s = kc::commands::network_overview_script();
    // The length is pinned, so an edit to the script that changes its size must change this number
    // too.
    EXPECT_EQ(s.size(), 867u);
    EXPECT_NE(s.find("ss -tulpn 2>/dev/null || netstat -tulpn 2>/dev/null || netstat -tuln 2>/dev/null; "),
              std::string::npos);
    // The script runs as it stands and prints every marker in order, whatever tools exist.
    auto r = kc::test::run_shell("sh -c " + kc::test::shell_quote(std::string(s)));
    // Each search starts where the last marker was found, so a marker that is present but out of
    // order fails as well.
    std::size_t at = 0;
    for (const char* m : {"===IF_START===", "===ROUTE_START===", "===LISTEN_START===", "===ESTAB_START===",
                          "===FW_START===", "===NET_END==="}) {
        at = r.out.find(m, at);
        ASSERT_NE(at, std::string::npos) << m;
    }
    auto report = parse_network_overview(r.out);
    EXPECT_NE(report.interfaces.find("lo"), std::string::npos) << report.interfaces;
}

// The firewall box says why it holds no rules: no tool to ask, an account that is not root, or for root
// the tool's own words; rules when the tool answers. A stand-in `id` plays the account, stand-in tools the
// firewall, on a PATH of their own.
TEST(NetworkOverview, FirewallBoxSaysWhyItHoldsNoRules) {
    // A private PATH cannot hide a tool that is reached by its absolute path, so the cases below
    // hold only where these files are absent.
    if (kc::test::run_shell("[ -x /usr/sbin/ufw ] || [ -x /usr/sbin/iptables ] || [ -x /sbin/ufw ] || "
                            "[ -x /sbin/iptables ]").status == 0)
        GTEST_SKIP() << "a firewall tool is installed in this machine's sbin folders";
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/kc-fw-XXXXXX";
    const std::string bin = mkdtemp(tmpl);
    auto tool = [&](const std::string& name, const std::string& body) {
        // The temporary stream closes at the end of this statement, so the script is fully written
        // before it is made executable and run.
        std::ofstream(bin + "/" + name) << "#!/bin/sh\n" << body << "\n";
        kc::test::run_shell("chmod 0755 " + kc::test::shell_quote(bin + "/" + name));
    };
    tool("id", "echo \"$KC_FAKE_UID\"");
    kc::test::run_shell("ln -s \"$(command -v head)\" " + kc::test::shell_quote(bin + "/head"));
    // The refusal goes to stderr with a failing status, so the root case below passes only if the
    // error text is carried into the box.
    const std::string refusing = "echo 'iptables v1.8.9 (nf_tables): Could not fetch rule set generation id: "
                                 "Permission denied (you must be root)' >&2; exit 4";
    struct Case {
        // An empty iptables body means that the tool is absent; firewall is the exact text
        // expected in the box.
        std::string uid, iptables, firewall;
    } cases[] = {
        {"0", "", "No firewall tool found (neither ufw nor iptables is installed)"},
        {"1000", "", "No firewall tool found (neither ufw nor iptables is installed)"},
        {"1000", refusing, "Firewall rules could not be read (needs root)"},
        {"0", refusing,
         "Firewall rules could not be read (iptables failed):\niptables v1.8.9 (nf_tables): Could not fetch rule set "
         "generation id: Permission denied (you must be root)"},
        {"0", "echo 'Chain INPUT (policy DROP)'", "Chain INPUT (policy DROP)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uid + " " + c.iptables);
        std::filesystem::remove(bin + "/iptables");
        if (!c.iptables.empty()) tool("iptables", c.iptables);
        // env -i drops the caller's environment, leaving just the private PATH and the chosen uid.
        // The shell is named by its full path because that PATH does not hold one.
        auto r = kc::test::run_shell("env -i PATH=" + kc::test::shell_quote(bin) + " KC_FAKE_UID=" + c.uid + " /bin/sh -c " +
                                     kc::test::shell_quote(std::string(kc::commands::network_overview_script())));
        EXPECT_EQ(parse_network_overview(r.out).firewall, c.firewall) << r.out;
    }
    std::filesystem::remove_all(bin);
}

TEST(NetworkOverview, Sections) {
    // The listening section is padded with a no-break space and an ideographic space, so trimming
    // has to cover Unicode blanks as well as ASCII ones.
    const std::string all = "noise\n===IF_START===\n lo UP 127.0.0.1/8 \n===ROUTE_START===\nr1\n"
                            "===LISTEN_START===\u00a0l1\u3000\n===ESTAB_START===\n\n===FW_START===\nfw\n===NET_END===\ntail";
    auto r = parse_network_overview(all);
    EXPECT_EQ(r.interfaces, "lo UP 127.0.0.1/8");
    EXPECT_EQ(r.routes, "r1");
    EXPECT_EQ(r.listening_ports, "l1");
    EXPECT_EQ(r.established, "");
    EXPECT_EQ(r.firewall, "fw");
    EXPECT_EQ(kc::json::to_json(r),
              R"({"interfaces":"lo UP 127.0.0.1/8","routes":"r1","listening_ports":"l1","established":"","firewall":"fw"})");

    // Without its end marker a section runs to the end of the text.
    EXPECT_EQ(parse_network_overview("===FW_START===\nrules\n").firewall, "rules");
    auto no_route = parse_network_overview("===IF_START===\nif\n===LISTEN_START===\nl\n");
    // The interfaces box ends at the route marker. With that marker gone it runs on and takes in
    // the listening section, which is still found separately by its own start marker.
    EXPECT_EQ(no_route.interfaces, "if\n===LISTEN_START===\nl");
    EXPECT_EQ(no_route.routes, "");
    EXPECT_EQ(no_route.listening_ports, "l");
    auto empty = parse_network_overview("");
    EXPECT_EQ(kc::json::to_json(empty),
              R"({"interfaces":"","routes":"","listening_ports":"","established":"","firewall":""})");
    // The first start marker pairs with the first end marker after it: the text begins at index 4
    // and the end marker is found at 5, leaving "b".
    EXPECT_EQ(extract_section("a=S=b=E=c=S=d=E=", "=S=", "=E="), "b");
}

TEST(NetworkDiagnostic, TargetCheck) {
    using kc::commands::check_diagnostic_target;
    // The last three would be read by a tool as options. The one with a leading blank shows that
    // the dash test must look past blanks.
    for (const char* bad : {"8.8.8.8; rm -rf /", "a&b", "a|b", "$(id)", "`id`", " -f", "-c 1000 x", "--help"})
        EXPECT_EQ(check_diagnostic_target(bad).error(), "Invalid characters in diagnostic target.") << bad;
    EXPECT_EQ(*check_diagnostic_target("  127.0.0.1 \t"), "127.0.0.1");
    // A blank target is trimmed to an empty string and is not an error here.
    EXPECT_EQ(*check_diagnostic_target("   "), "");
    // Quotes and inner blanks pass this check, because diagnostic_command does the quoting.
    EXPECT_EQ(*check_diagnostic_target("a 'b\" c"), "a 'b\" c");
    EXPECT_EQ(*check_diagnostic_target("x-y"), "x-y");
}

TEST(NetworkDiagnostic, Commands) {
    using kc::commands::diagnostic_command;
    EXPECT_EQ(*diagnostic_command("ping", "h"), "ping -c 4 'h' 2>&1");
    // The tool after || runs only when the first one fails or is missing.
    EXPECT_EQ(*diagnostic_command("traceroute", "h"), "traceroute -m 15 'h' 2>&1 || tracepath 'h' 2>&1");
    EXPECT_EQ(*diagnostic_command("dig", "h"), "dig 'h' 2>&1 || nslookup 'h' 2>&1");
    EXPECT_EQ(*diagnostic_command("curl", "http://127.0.0.1:1/"), "curl -sS -I -m 8 'http://127.0.0.1:1/' 2>&1");
    // A single quote cannot be escaped inside single quotes, so the quoted word is closed, an
    // escaped quote added and a new quoted word opened.
    EXPECT_EQ(*diagnostic_command("ping", "it's"), "ping -c 4 'it'\\''s' 2>&1");
    // Tool names must match exactly, including case and blanks.
    for (const char* t : {"Ping", " ping", "ping ", "nmap", ""}) EXPECT_FALSE(diagnostic_command(t, "h")) << t;
}

TEST(NetworkDiagnostic, CurlPrintsItsAnswerWithoutProgressMeter) {
    if (kc::test::run_shell("command -v curl").out.empty()) GTEST_SKIP() << "no curl here";
    // Loopback port 1: nothing listens, so curl fails at once with its reason.
    auto r = kc::test::run_shell(*kc::commands::diagnostic_command("curl", "http://127.0.0.1:1/"));
    // Code 7 is curl's "failed to connect". The -s flag hides the progress meter, -S keeps the
    // error message, and 2>&1 brings it into the captured output.
    EXPECT_NE(r.out.find("curl: (7)"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("% Total"), std::string::npos) << r.out;
}
