// get_servers, save_server, delete_server, get_app_settings, update_app_settings, query_metrics_history.
#include "kc/commands/store.hpp"

#include "kc/ssh/arguments.hpp"
#include "kc/store/database.hpp"

namespace kc::commands {

using namespace bridge;

namespace {
template <class T> Outcome answer(const store::Result<T>& r) { return r ? ok(*r) : fail(r.error()); }
// A Status has no value to hand on, so success is answered with null instead of going through the
// template above.
Outcome answer(const store::Status& r) { return r ? ok_null() : fail(r.error()); }
// Neither pointer is checked, so every command here needs a context whose state and database are
// set.
store::Database& db(Context& c) { return *c.state->db; }
} // namespace

// All six commands run as plain handlers, given in the third field of an entry; the fourth, which
// takes a coroutine, stays empty.
void register_store(CommandTable& t) {
    t.add({"get_servers", {}, [](Args&, Context& c) { return answer(db(c).get_servers()); }, {}});
    t.add({"save_server", {{"server", Kind::ServerConfig}},
           [](Args& a, Context& c) {
               // A NUL would cut the host or user short on every ssh command line made from this entry.
               if (auto bad = ssh::server_text_problem(a.server(0))) return fail(*bad);
               // Reached only after the text check, so a refused entry leaves the stored one as it
               // was.
               return answer(db(c).save_server(a.server(0)));
           }, {}});
    t.add({"delete_server", {{"id", Kind::Text}},
           [](Args& a, Context& c) { return answer(db(c).delete_server(a.text(0))); }, {}});
    t.add({"get_app_settings", {}, [](Args&, Context& c) { return answer(db(c).get_settings()); }, {}});
    t.add({"update_app_settings", {{"settings", Kind::AppSettings}},
           [](Args& a, Context& c) { return answer(db(c).save_settings(a.settings(0))); }, {}});
    t.add({"query_metrics_history", {{"serverId", Kind::Text}, {"limit", Kind::U32}},
           [](Args& a, Context& c) { return answer(db(c).query_metrics(a.text(0), a.u32(1))); }, {}});
}

} // namespace kc::commands
