// list_known_hosts, trust_host_key, remove_known_host.
#include "kc/commands/hostkeys.hpp"

#include "kc/hostkeys/known_hosts.hpp"

namespace kc::commands {

using namespace bridge;

namespace {
// Dereferences the pointer unchecked, so the state must hold a store before one of these commands
// runs.
hostkeys::KnownHostsStore& known_hosts(Context& c) { return *c.state->known_hosts; }
Outcome answer(const hostkeys::Status& r) { return r ? ok_null() : fail(r.error()); }
} // namespace

// The handlers fetch arguments by position, so reordering a parameter list means renumbering the
// indexes in its handler.
void register_hostkeys(CommandTable& t) {
    // Handlers here return their Outcome directly from the third slot; the fourth, which takes
    // coroutine handlers, stays empty.
    t.add({"list_known_hosts", {}, [](Args&, Context& c) -> Outcome {
               auto r = known_hosts(c).list_known_hosts();
               return r ? ok(*r) : fail(r.error());
           }, {}});
    t.add({"trust_host_key",
           {{"host", Kind::Text}, {"port", Kind::U16}, {"keyType", Kind::Text}, {"fingerprint", Kind::Text}},
           [](Args& a, Context& c) {
               return answer(known_hosts(c).trust_host_key(a.text(0), a.u16(1), a.text(2), a.text(3)));
           }, {}});
    // Takes no key type or fingerprint: host and port are all the store gets to find what to
    // remove.
    t.add({"remove_known_host", {{"host", Kind::Text}, {"port", Kind::U16}},
           [](Args& a, Context& c) { return answer(known_hosts(c).remove_known_host(a.text(0), a.u16(1))); }, {}});
}

} // namespace kc::commands
