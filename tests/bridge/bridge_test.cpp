/*
 * Checks how the bridge turns a command name and JSON arguments into one answer. The Dispatch
 * tests build the same small table, a two-thread pool and a Context; apart from the ordering test
 * they go through call, which parses the text, hands it to dispatch and waits, so plain and
 * coroutine handlers are tested alike. Several handlers echo a decoded argument, which makes the
 * decoding visible in the answer. The ordering test calls dispatch itself, since it needs several
 * calls in flight, and the last test runs the command-line program in its own process.
 */
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <future>
#include <mutex>
#include <random>

#include "kc/bridge/bridge.hpp"
#include "run_process.hpp"

using namespace kc;
using namespace kc::bridge;

namespace {

// A table with rows shaped like the real ones, so that decoding is exercised for every kind.
CommandTable test_table() {
    // A row holds a name, its parameters, a plain handler and a coroutine handler, with one of the
    // two handlers left empty. Handlers read arguments by position, so a.i32(2) is the third
    // parameter, signal; reordering a parameter list means changing these indexes.
    CommandTable t;
    auto echo = [](Args& a, Context&) -> Outcome { return ok(a.text(0)); };
    t.add({"has_secret", {{"keyRef", Kind::Text}}, echo, {}});
    t.add({"trust_host_key",
           {{"host", Kind::Text}, {"port", Kind::U16}, {"keyType", Kind::Text}, {"fingerprint", Kind::Text}},
           echo, {}});
    t.add({"generate_ssh_key",
           {{"filename", Kind::Text}, {"comment", Kind::Text}, {"passphrase", Kind::OptionalText}},
           [](Args& a, Context&) -> Outcome { return ok(a.optional_text(2).value_or("<none>")); }, {}});
    t.add({"kill_process",
           {{"serverId", Kind::Text}, {"pid", Kind::U32}, {"signal", Kind::I32}, {"force", Kind::Bool}},
           [](Args& a, Context&) -> Outcome { return ok(std::to_string(a.i32(2))); }, {}});
    t.add({"save_server", {{"server", Kind::ServerConfig}}, [](Args& a, Context&) -> Outcome { return ok(a.server(0)); }, {}});
    t.add({"update_app_settings", {{"settings", Kind::AppSettings}}, [](Args&, Context&) { return ok_null(); }, {}});
    t.add({"test_ssh_connection", {{"authType", Kind::AuthType}}, [](Args& a, Context&) { return ok(a.auth_type(0)); }, {}});
    // Args and Context are taken by value here, unlike in the plain handlers: a coroutine keeps
    // its own copies across co_await, whereas references could outlive what they point to.
    t.add({"get_live_metrics", {{"serverId", Kind::Text}}, {}, [](Args a, Context c) -> asio::awaitable<Outcome> {
               // "slow" answers after "fast" when both run at once
               if (a.text(0) == "slow") {
                   asio::steady_timer timer(c.pool->executor(), std::chrono::milliseconds(200));
                   co_await timer.async_wait(asio::use_awaitable);
               }
               if (a.text(0) == "boom") co_return fail("Server not found");
               co_return ok(a.text(0));
           }});
    return t;
}

struct Call {
    bool handled;
    Answer answer;
};

// Makes dispatch look synchronous by blocking on a promise that the callback fills. This relies on
// one callback per handled call: with none, f.get() would block for good, and a second set_value
// would throw. An unhandled name returns before f.get(), as nothing would fill the promise.
Call call(const CommandTable& t, const Context& ctx, std::string_view name, const std::string& args,
          bool bytes = false) {
    auto v = json::parse(args);
    // ASSERT_TRUE cannot be used in a function that returns a value, so text that does not parse
    // is reported and the call goes on with a default Value.
    EXPECT_TRUE(v) << args;
    std::promise<Answer> p;
    auto f = p.get_future();
    bool handled = dispatch(t, ctx, name, {v ? *v : json::Value{}, bytes}, [&p](Answer a) { p.set_value(std::move(a)); });
    if (!handled) return {false, {}};
    return {true, f.get()};
}

} // namespace

TEST(Dispatch, SelectsByExactName) {
    auto t = test_table();
    runtime::WorkerPool pool(2);
    Context ctx{std::make_shared<AppState>(), nullptr, &pool};
    // ping is answered although test_table adds no row for it, and its arguments are not checked:
    // an object with an unknown key and an array both pass.
    auto r = call(t, ctx, "ping", R"({"anything":[1,2]})");
    ASSERT_TRUE(r.handled);
    EXPECT_EQ(envelope(r.answer), R"({"ok":true,"value":"pong"})");
    EXPECT_TRUE(call(t, ctx, "ping", "[]").handled);

    // Near misses of real names: wrong case, a trailing space, one letter short or over, and an
    // empty name. The explicit length 5 keeps the NUL byte in the last name; without it the view
    // would end after ping and match.
    for (std::string_view name : std::initializer_list<std::string_view>{"Ping", "ping ", "pin", "has_secre", "has_secretX", "", "HAS_SECRET",
                                  "generate_ssh_key_and_more_too", std::string_view("ping\0", 5)})
        EXPECT_FALSE(call(t, ctx, name, "{}").handled) << name;
    EXPECT_EQ(not_found("Ping "), "Command Ping  not found");
}

TEST(Dispatch, ArgumentFailures) {
    auto t = test_table();
    runtime::WorkerPool pool(2);
    Context ctx{std::make_shared<AppState>(), nullptr, &pool};
    struct Case { const char* name; std::string args; std::string want; };
    // Parameters are checked in declared order and the first failure is reported: port 70000 is
    // refused although keyType is missing too. An array holds no keys, so it reads as a missing
    // key. 2147483648 is one above the I32 maximum. A missing argument and a missing field inside
    // a record are worded differently.
    const Case cases[] = {
        {"has_secret", "{}", "invalid args `keyRef` for command `has_secret`: command has_secret missing required key keyRef"},
        {"has_secret", R"({"key_ref":"x"})", "invalid args `keyRef` for command `has_secret`: command has_secret missing required key keyRef"},
        {"has_secret", "[\"x\"]", "invalid args `keyRef` for command `has_secret`: command has_secret missing required key keyRef"},
        {"has_secret", R"({"keyRef":5})", "invalid args `keyRef` for command `has_secret`: invalid type: integer `5`, expected a string"},
        {"trust_host_key", "{}", "invalid args `host` for command `trust_host_key`: command trust_host_key missing required key host"},
        {"trust_host_key", R"({"host":"h","port":70000})", "invalid args `port` for command `trust_host_key`: invalid value: integer `70000`, expected u16"},
        {"trust_host_key", R"({"host":"h","port":-1})", "invalid args `port` for command `trust_host_key`: invalid value: integer `-1`, expected u16"},
        {"kill_process", R"({"serverId":"s","pid":1,"signal":2147483648,"force":false})",
         "invalid args `signal` for command `kill_process`: invalid value: integer `2147483648`, expected i32"},
        {"kill_process", R"({"serverId":"s","pid":1,"signal":9,"force":0})",
         "invalid args `force` for command `kill_process`: invalid type: integer `0`, expected a boolean"},
        {"save_server", R"({"server":{"id":"a"}})", "invalid args `server` for command `save_server`: missing field `name`"},
        {"update_app_settings", R"({"settings":{}})", "invalid args `settings` for command `update_app_settings`: missing field `theme`"},
        {"test_ssh_connection", R"({"authType":"Agent"})",
         "invalid args `authType` for command `test_ssh_connection`: unknown variant `Agent`, expected one of `private_key`, `password`, `agent`"},
        {"get_live_metrics", "{}", "invalid args `serverId` for command `get_live_metrics`: command get_live_metrics missing required key serverId"},
    };
    for (const auto& c : cases) {
        auto r = call(t, ctx, c.name, c.args);
        ASSERT_TRUE(r.handled) << c.name;
        EXPECT_FALSE(r.answer.ok) << c.name << " " << c.args;
        EXPECT_EQ(r.answer.json, c.want);
    }
    auto bytes = call(t, ctx, "has_secret", "{}", true);
    EXPECT_EQ(bytes.answer.json, "invalid args `keyRef` for command `has_secret`: command has_secret expected a value "
                                 "for key keyRef but the IPC call used a bytes payload");
    // An error travels as raw text in Answer::json; envelope adds the quotes and escapes.
    EXPECT_EQ(envelope({false, "a \"q\""}), R"({"ok":false,"error":"a \"q\""})");
}

TEST(Dispatch, OptionalAndExtraKeys) {
    auto t = test_table();
    runtime::WorkerPool pool(2);
    Context ctx{std::make_shared<AppState>(), nullptr, &pool};
    // An absent key and a null both give no value, while an empty string stays a value.
    EXPECT_EQ(call(t, ctx, "generate_ssh_key", R"({"filename":"k","comment":"c"})").answer.json, "\"<none>\"");
    EXPECT_EQ(call(t, ctx, "generate_ssh_key", R"({"filename":"k","comment":"c","passphrase":null})").answer.json, "\"<none>\"");
    EXPECT_EQ(call(t, ctx, "generate_ssh_key", R"({"filename":"k","comment":"c","passphrase":""})").answer.json, "\"\"");
    EXPECT_EQ(call(t, ctx, "has_secret", R"({"keyRef":"k","other":{"deep":[1]}})").answer.json, "\"k\"");
    // Both numbers sit at the edge of their type: 4294967295 is the U32 maximum and -2147483648
    // the I32 minimum.
    EXPECT_EQ(call(t, ctx, "kill_process", R"({"serverId":"s","pid":4294967295,"signal":-2147483648,"force":true})").answer.json,
              "\"-2147483648\"");
}

TEST(Dispatch, AsyncCommandsAnswerInCompletionOrder) {
    auto t = test_table();
    runtime::WorkerPool pool(2);
    Context ctx{std::make_shared<AppState>(), nullptr, &pool};
    std::mutex m;
    std::vector<std::string> order;
    std::promise<void> both;
    // May run on two pool threads at once, hence the lock around order. The third answer releases
    // the waiting test.
    auto respond = [&](Answer a) {
        std::lock_guard lock(m);
        order.push_back(a.json);
        if (order.size() == 3) both.set_value();
    };
    ASSERT_TRUE(dispatch(t, ctx, "get_live_metrics", {*json::parse(R"({"serverId":"slow"})"), false}, respond));
    ASSERT_TRUE(dispatch(t, ctx, "get_live_metrics", {*json::parse(R"({"serverId":"fast"})"), false}, respond));
    ASSERT_TRUE(dispatch(t, ctx, "get_live_metrics", {*json::parse(R"({"serverId":"boom"})"), false}, respond));
    // After the wait the third answer has been stored, so order can be read without the lock. fast
    // and boom may finish in either order; just slow has a fixed place.
    ASSERT_EQ(both.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(order.back(), "\"slow\"");
    EXPECT_NE(std::find(order.begin(), order.end(), "Server not found"), order.end());
}

// Malformed arguments of every kind: each call answers once, with an error or a value, and nothing crashes.
TEST(Dispatch, MangledArgumentsNeverCrash) {
    auto t = test_table();
    runtime::WorkerPool pool(2);
    Context ctx{std::make_shared<AppState>(), nullptr, &pool};
    const std::string seeds[] = {
        R"({"server":{"id":"a","name":"n","host":"h","port":22,"username":"u","auth_type":"agent","pinned":true,"created_at":"2024-01-01T00:00:00Z"}})",
        R"({"settings":["system","comfortable",13,false,false,true,"JetBrains Mono",13,10000,true,2000,30]})",
        R"({"serverId":"s","pid":1,"signal":9,"force":false,"authType":{"agent":null}})",
    };
    const char* names[] = {"save_server", "update_app_settings", "kill_process", "test_ssh_connection", "has_secret"};
    // A fixed seed and plain remainders give the same edits on each run, so a failure can be
    // repeated.
    std::mt19937 rng(7);
    const std::string alphabet = "{}[]\":,0123456789-.eE+tfnul\\ ux\x01\xff";
    int parsed = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string s = seeds[round % 3];
        int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits && !s.empty(); ++e) {
            std::size_t at = rng() % s.size();
            switch (rng() % 3) {
            case 0: s[at] = alphabet[rng() % alphabet.size()]; break;
            case 1: s.erase(at, 1 + rng() % 3); break;
            default: s.insert(at, 1, alphabet[rng() % alphabet.size()]);
            }
        }
        auto v = json::parse(s);
        // Texts that no longer parse are skipped because call counts them as a test failure.
        if (!v) continue;
        ++parsed;
        // Each parsed text also goes to commands whose keys it lacks, so missing keys are
        // exercised along with bad values.
        for (const char* n : names) {
            auto r = call(t, ctx, n, s);
            ASSERT_TRUE(r.handled);
        }
    }
    // Without this the test would pass even if no edited text had parsed.
    EXPECT_GT(parsed, 100);
}

// Texts are capped at 1 MiB, inside records too; an argument that carries file contents takes more.
TEST(Dispatch, TextsAreCapped) {
    auto t = test_table();
    t.add({"save_file_content", {{"content", Kind::Text, kFileTextLimit}}, [](Args& a, Context&) -> Outcome {
               return ok(std::to_string(a.text(0).size()));
           }, {}});
    runtime::WorkerPool pool(2);
    Context ctx{std::make_shared<AppState>(), nullptr, &pool};
    const std::string at_limit(kTextArgumentLimit, 'x');
    const std::string over(kTextArgumentLimit + 1, 'x');
    EXPECT_TRUE(call(t, ctx, "has_secret", R"({"keyRef":")" + at_limit + "\"}").answer.ok);
    EXPECT_EQ(call(t, ctx, "has_secret", R"({"keyRef":")" + over + "\"}").answer.json,
              "invalid args `keyRef` for command `has_secret`: a text of 1048577 bytes is longer than the 1048576 "
              "bytes this argument takes");
    EXPECT_EQ(call(t, ctx, "generate_ssh_key", R"({"filename":"k","comment":"c","passphrase":")" + over + "\"}")
                  .answer.json.rfind("invalid args `passphrase` for command `generate_ssh_key`: a text of 1048577", 0),
              0u);
    const std::string server = R"({"server":{"id":"a","name":")" + over +
                               R"(","host":"h","port":22,"username":"u","auth_type":"agent","key_path":null,)"
                               R"("group_name":null,"color_tag":null,"pinned":false,"os_type":null,)"
                               R"("created_at":"2024-01-01T00:00:00Z","last_accessed_at":null}})";
    EXPECT_EQ(call(t, ctx, "save_server", server).answer.json.rfind("invalid args `server` for command `save_server`: a text of", 0), 0u);
    // 8 << 20 is 8388608 bytes, eight times the usual limit.
    auto big = call(t, ctx, "save_file_content", R"({"content":")" + std::string(8u << 20, 'y') + "\"}");
    EXPECT_EQ(big.answer.json, "\"8388608\"");
}

TEST(KcCall, RunsTheBridgeInAProcess) {
    const std::string kc_call = test::env_or("KC_CALL", "kc-call");
    // mkdtemp writes the chosen name over the XXXXXX, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kc-call-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    auto run = [&](const std::string& name, const std::string& args) {
        return test::run_shell(test::shell_quote(kc_call) + " --data-dir " + test::shell_quote(dir) + " " +
                               test::shell_quote(name) + " " + test::shell_quote(args));
    };
    EXPECT_EQ(run("ping", "{}").out, "{\"ok\":true,\"value\":\"pong\"}\n");
    EXPECT_EQ(run("Ping", "{}").out, "{\"ok\":false,\"error\":\"Command Ping not found\"}\n");
    EXPECT_EQ(run("no_such_command", "{}").out, "{\"ok\":false,\"error\":\"Command no_such_command not found\"}\n");
    // Arguments that do not parse end the program with status 2, whereas an unknown command is
    // still answered with an envelope on standard output.
    EXPECT_EQ(run("ping", "{oops").status, 2);
    test::run_shell("rm -rf " + test::shell_quote(dir));
}
