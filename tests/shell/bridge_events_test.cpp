/*
 * Covers both directions between the page and the shell. Inbound, a JSON message is parsed and its
 * token checked, and plugin commands then act on the event hub. Outbound, emit queues events from
 * any thread, drain turns them into batches of script lines, and a callback receives each batch.
 * The tests read those batches back into handler, id and payload, so they check what the page
 * would run rather than the hub's inner state. Nothing is delivered until drain runs, or until
 * delivered is called on a paced hub that held events back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "kc/protocol/json.hpp"
#include "kc/shell/events.hpp"
#include "kc/shell/page_bridge.hpp"
#include "kc/shell/plugins.hpp"

using namespace kc;
using namespace kc::shell;

TEST(PageCall, ReadsCommandAndArguments) {
    auto c = parse_call(R"({"cmd":"has_secret","args":{"keyRef":"server_1_pwd"},"token":"t0"})", "t0");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->cmd, "has_secret");
    ASSERT_TRUE(c->args.is_object());
    EXPECT_EQ(c->args.find("keyRef")->s, "server_1_pwd");
    // A call without args still parses, and its args are an object, so a handler can look up keys
    // without first checking the type.
    auto no_args = parse_call(R"({"cmd":"ping","token":"t0"})", "t0");
    ASSERT_TRUE(no_args);
    EXPECT_TRUE(no_args->args.is_object());
}

// Valid JSON is not enough: "[1,2]" parses but is not an object. A missing token and a wrong one
// get the same text, while the last two rows carry the right token and fail on the command name
// alone.
TEST(PageCall, RefusesWhatDidNotComeThroughTheBridge) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"not json", "Malformed message from the page"},
        {"[1,2]", "Malformed message from the page"},
        {R"({"cmd":"ping","args":{}})", "Call refused: it did not come through the page bridge"},
        {R"({"cmd":"ping","args":{},"token":"guess"})", "Call refused: it did not come through the page bridge"},
        {R"({"cmd":7,"args":{},"token":"t0"})", "Malformed message from the page: no command name"},
        {R"({"args":{},"token":"t0"})", "Malformed message from the page: no command name"},
    };
    for (const auto& c : cases) {
        auto r = parse_call(c.text, "t0");
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
}

TEST(PageCall, ScriptDefinesTheFrozenGlobalWithTheToken) {
    std::string s = bridge_script("abc123");
    EXPECT_NE(s.find("'__KESTRUNE_BRIDGE__'"), std::string::npos);
    EXPECT_NE(s.find("handlers.kestrune"), std::string::npos);
    EXPECT_NE(s.find("\"abc123\""), std::string::npos);
    EXPECT_NE(s.find("Object.freeze"), std::string::npos);
    EXPECT_EQ(s.find('@'), std::string::npos); // every placeholder filled
    // Two draws must differ, because a repeated token would not tell one page's bridge from
    // another's.
    EXPECT_NE(random_token(), random_token());
    EXPECT_EQ(random_token().size(), 32u);
}

namespace {
// Collects what a hub sends. The hub is declared last, so scripts and wakes exist before its
// callbacks can use them and outlive it on destruction. wakes is atomic because emit may run on
// several threads; scripts has no lock and is filled when the test's own thread drains.
struct Hub {
    std::vector<std::string> scripts;
    std::atomic<int> wakes{0};
    EventHub hub{"main", [this] { ++wakes; }, [this](std::string s) { scripts.push_back(std::move(s)); }};
};

// (handler, event id, payload) of each dispatch in the delivered scripts, in order.
std::vector<std::tuple<int, int, std::string>> dispatched(const std::vector<std::string>& scripts) {
    std::vector<std::tuple<int, int, std::string>> out;
    std::regex re(R"re(window\.__KESTRUNE_BRIDGE__\.dispatch\((\d+),\{"event":"[^"]*","id":(\d+),"payload":(.*)\}\);)re");
    for (const auto& s : scripts) {
        std::size_t from = 0;
        // Reads only text that ends in a newline, so each dispatch must close its line to be
        // counted.
        for (std::size_t nl; (nl = s.find('\n', from)) != std::string::npos; from = nl + 1) {
            std::string line = s.substr(from, nl - from);
            std::smatch m;
            // The whole line has to match, not just part of it. The payload group is greedy and
            // gives back only the closing "});", so braces inside a payload stay in it.
            EXPECT_TRUE(std::regex_match(line, m, re)) << line;
            out.emplace_back(std::stoi(m[1]), std::stoi(m[2]), m[3]);
        }
    }
    return out;
}
} // namespace

TEST(Events, ListenersReceiveTheirEventsOnly) {
    Hub h;
    auto a = h.hub.listen("terminal-output", std::nullopt, 7);
    // "main" is the hub's own window name, so this listener is served like the one without a
    // target.
    auto b = h.hub.listen("terminal-output", std::string("main"), 8);
    h.hub.listen("terminal-output", std::string("other"), 9); // another window's listener
    h.hub.listen("something-else", std::nullopt, 10);
    h.hub.emit("terminal-output", R"({"tab_id":"tab-1","data":"a\u001b[0m"})");
    // Listener 7 has no target, yet it does not get this event either, which is why two dispatches
    // are expected below and not three.
    h.hub.emit_to(std::string("other"), "terminal-output", "1"); // for another window: nobody here
    EXPECT_EQ(h.wakes, 1);                                       // one wake for a run of events
    h.hub.drain();
    auto d = dispatched(h.scripts);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0], std::make_tuple(7, (int)a, std::string(R"({"tab_id":"tab-1","data":"a\u001b[0m"})")));
    EXPECT_EQ(std::get<0>(d[1]), 8);
    EXPECT_EQ(std::get<1>(d[1]), (int)b);

    // Removal needs both the event name and the id to fit. After these three calls only a is gone,
    // so the next emit reaches b alone.
    EXPECT_TRUE(h.hub.unlisten("terminal-output", a));
    EXPECT_FALSE(h.hub.unlisten("terminal-output", a));     // gone already
    EXPECT_FALSE(h.hub.unlisten("something-else", b));      // wrong event name leaves it
    h.scripts.clear();
    h.hub.emit("terminal-output", "2");
    h.hub.drain();
    EXPECT_EQ(dispatched(h.scripts).size(), 1u);
    h.hub.clear_listeners();
    h.scripts.clear();
    h.hub.emit("terminal-output", "3");
    h.hub.drain();
    // With no listeners left, drain does not even send an empty script.
    EXPECT_TRUE(h.scripts.empty());
}

TEST(Events, ManyThreadsKeepEachThreadsOrderAndBatch) {
    Hub h;
    h.hub.listen("terminal-output", std::nullopt, 1);
    // The thread number has to stay a single digit, because the check below reads it from one
    // character of the payload.
    constexpr int threads = 4, per_thread = 5000;
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; ++t)
        ts.emplace_back([&, t] {
            for (int k = 0; k < per_thread; ++k)
                h.hub.emit("terminal-output", "[" + std::to_string(t) + "," + std::to_string(k) + "]");
        });
    for (auto& t : ts) t.join();
    h.hub.drain();
    auto d = dispatched(h.scripts);
    ASSERT_EQ(d.size(), static_cast<std::size_t>(threads * per_thread));
    std::vector<int> next(threads, 0);
    for (const auto& [handler, id, payload] : d) {
        // In "[2,137]" character 1 is the thread, 2, and the text from position 3 is "137]", where
        // stoi stops at the bracket.
        int t = payload[1] - '0';
        int k = std::stoi(payload.substr(3));
        // Each thread's numbers must run 0, 1, 2 and so on without gaps or repeats; how the
        // threads interleave is left open.
        EXPECT_EQ(k, next[t]++) << "thread " << t << " out of order";
    }
    EXPECT_GT(h.scripts.size(), 1u);
    // A dispatch line here is about 94 characters, so the 256 lets a batch pass the nominal size
    // by a line or two but no more.
    for (const auto& s : h.scripts) EXPECT_LT(s.size(), EventHub::kBatchBytes + 256);
}

TEST(Events, APacedHubHoldsBackWhileThePageIsBusyThenSendsTheRestAsOne) {
    std::vector<std::string> scripts;
    // The final argument turns pacing on, here with one batch outstanding at a time. The Hub
    // helper leaves it out, and there one drain can send several batches without any answer from
    // the page.
    EventHub hub{"main", {}, [&](std::string s) { scripts.push_back(std::move(s)); }, 1};
    hub.listen("terminal-output", std::nullopt, 1);
    hub.emit("terminal-output", "1");
    hub.drain();
    ASSERT_EQ(scripts.size(), 1u);
    for (int k = 2; k <= 4; ++k) {
        hub.emit("terminal-output", std::to_string(k));
        hub.drain(); // the page has not run the first batch yet
    }
    EXPECT_EQ(scripts.size(), 1u);
    // The answer itself releases the waiting events; no further drain is needed.
    hub.delivered();
    ASSERT_EQ(scripts.size(), 2u);
    auto d = dispatched({scripts[1]});
    ASSERT_EQ(d.size(), 3u); // what waited goes in one batch, in order
    for (int k = 0; k < 3; ++k) EXPECT_EQ(std::get<2>(d[k]), std::to_string(k + 2));
    // The first call answers the second batch, and the other finds nothing outstanding.
    hub.delivered();
    hub.delivered(); // a late or repeated answer sends nothing twice
    EXPECT_EQ(scripts.size(), 2u);
    // With every batch answered, a new event goes out on the next drain again.
    hub.emit("terminal-output", "5");
    hub.drain();
    EXPECT_EQ(scripts.size(), 3u);
}

// The name is written between quotes inside a script line, so a quote, bracket or space is
// refused, as are an empty name and letters outside ASCII.
TEST(Events, EventNames) {
    for (const char* n : {"terminal-output", "a:b/c_d", "X9"}) EXPECT_TRUE(valid_event_name(n)) << n;
    for (const char* n : {"", "a b", "a\"b", "a);alert(1", "é"}) EXPECT_FALSE(valid_event_name(n)) << n;
}

namespace {
// The parse result is dereferenced unchecked, so the text passed in must be valid JSON.
json::Value args(const char* text) { return *json::parse(text); }
}

TEST(Plugins, EventCommandsDriveTheListenerTable) {
    Hub h;
    Config cfg = build_config({});
    PluginHost host(cfg, {}, h.hub);
    // A null target means no target. The answer is JSON text, which is why *id can be pasted into
    // the unlisten arguments further down.
    auto id = host.call("plugin:event|listen", args(R"({"event":"terminal-output","target":null,"handler":3})"));
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(h.hub.listener_count(), 1u);
    auto emitted = host.call("plugin:event|emit", args(R"({"event":"terminal-output","payload":{"tab_id":"t","data":"x"}})"));
    ASSERT_TRUE(emitted);
    // A command with nothing to return still answers with the JSON text null, not an empty string.
    EXPECT_EQ(*emitted, "null");
    h.hub.drain();
    auto d = dispatched(h.scripts);
    ASSERT_EQ(d.size(), 1u);
    // The payload was parsed and written out again on the way, and keeps its key order and compact
    // form.
    EXPECT_EQ(std::get<2>(d[0]), R"({"tab_id":"t","data":"x"})");
    auto gone = host.call("plugin:event|unlisten", args((R"({"event":"terminal-output","eventId":)" + *id + "}").c_str()));
    ASSERT_TRUE(gone);
    EXPECT_EQ(h.hub.listener_count(), 0u);
}

// Three kinds of refusal are told apart: arguments missing or of the wrong type, an event name
// that breaks the naming rule, and a command that is granted but has no implementation. The string
// "1" is not converted to a number for handler.
TEST(Plugins, BadCallsAnswerClearTextsAndChangeNothing) {
    Hub h;
    Config cfg = build_config({});
    PluginHost host(cfg, {}, h.hub);
    struct Case {
        const char* command;
        const char* args;
        const char* error;
    } cases[] = {
        {"plugin:event|listen", R"({"target":null,"handler":1})",
         "invalid args `event` for command `plugin:event|listen`: missing required key event"},
        {"plugin:event|listen", R"({"event":"x","handler":"1"})",
         "invalid args `handler` for command `plugin:event|listen`: invalid type: string \"1\", expected an unsigned integer"},
        {"plugin:event|listen", R"({"event":"bad name","handler":1})",
         "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`"},
        {"plugin:event|emit", R"({"event":"x);alert(1)//"})",
         "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`"},
        {"plugin:window|title", "{}", "Command plugin:window|title is granted but not provided by this shell"},
        {"plugin:fs|read_text_file_lines", R"({"path":"/tmp"})",
         "Command plugin:fs|read_text_file_lines is granted but not provided by this shell"},
    };
    for (const auto& c : cases) {
        auto r = host.call(c.command, args(c.args));
        ASSERT_FALSE(r) << c.command << " " << c.args;
        EXPECT_EQ(r.error(), c.error);
    }
    // No refused listen may leave a listener behind, even when only its name was wrong.
    EXPECT_EQ(h.hub.listener_count(), 0u);
    h.hub.drain();
    EXPECT_TRUE(h.scripts.empty());
}
