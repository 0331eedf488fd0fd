// The terminal tab commands; the tabs themselves live in ssh::PtySessionManager.
#include "kc/commands/terminal.hpp"

#include "kc/ssh/pty_sessions.hpp"

namespace kc::commands {

using namespace bridge;

// Creating, writing and closing are coroutines that own their Args and Context; resizing is a
// plain handler that borrows them and finishes without suspending.
void register_terminal(CommandTable& t) {
    t.add({"create_pty_session",
           {{"tabId", Kind::Text}, {"serverId", Kind::Text}, {"cols", Kind::U16}, {"rows", Kind::U16},
            {"title", Kind::Text}},
           {},
           [](Args a, Context c) -> asio::awaitable<Outcome> {
               // The texts can be moved out because this coroutine owns `a`, and each index is
               // read just once, so the order in which the arguments are evaluated does not
               // matter.
               auto r = co_await c.state->ptys->create_session(*c.state->db, c.events, c.pool->executor(),
                                                               std::move(a.text(0)), std::move(a.text(1)), a.u16(2),
                                                               a.u16(3), std::move(a.text(4)));
               co_return r ? ok(*r) : fail(std::move(r.error()));
           }});
    t.add({"write_pty_input",
           {{"tabId", Kind::Text}, {"data", Kind::Text}},
           {},
           [](Args a, Context c) -> asio::awaitable<Outcome> {
               // The answer waits until write_input has finished; success is answered with null
               // and says nothing about how much was written.
               auto r = co_await c.state->ptys->write_input(std::move(a.text(0)), std::move(a.text(1)));
               co_return r ? ok_null() : fail(std::move(r.error()));
           }});
    t.add({"resize_pty_session",
           {{"tabId", Kind::Text}, {"cols", Kind::U16}, {"rows", Kind::U16}},
           [](Args& a, Context& c) {
               auto resized = c.state->ptys->resize_session(a.text(0), a.u16(1), a.u16(2));
               if (!resized) return fail(resized.error());
               return ok_null();
           },
           {}});
    t.add({"close_pty_session",
           {{"tabId", Kind::Text}},
           {},
           [](Args a, Context c) -> asio::awaitable<Outcome> {
               // Nothing from close_session is looked at, so once it returns the answer is null
               // for any tab id.
               c.state->ptys->close_session(a.text(0));
               co_return ok_null();
           }});
}

} // namespace kc::commands
