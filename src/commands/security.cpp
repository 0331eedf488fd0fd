/*
 * Registers two synchronous commands keyed by a server id: one answers the access history from the
 * database or else from samples, the other answers the collector's audit for that id.
 */
#include "kc/commands/security.hpp"
#include "kc/commands/command_kit.hpp"

#include "kc/collector/security_collector.hpp"
#include "kc/store/database.hpp"

namespace kc::commands {

void register_security(bridge::CommandTable& table) {
    table.add({"get_access_history",
               {{"serverId", Kind::Text}, {"limit", Kind::U32}},
               [](Args& a, Context& c) -> Outcome {
                   // Nothing records access events yet: an empty or unreadable history shows the samples.
                   if (c.state && c.state->db) {
                       auto stored = c.state->db->get_access_history(a.text(0), a.u32(1));
                       if (stored && !stored->empty()) return bridge::ok(*stored);
                   }
                   // Also reached when the context has no state or no database. The requested
                   // limit plays no part here, since the samples are asked for by server id alone.
                   return bridge::ok(SecurityCollector::get_access_history_sample(a.text(0)));
               },
               {}});
    table.add({"get_security_audit",
               {{"serverId", Kind::Text}},
               [](Args& a, Context&) -> Outcome { return bridge::ok(SecurityCollector::perform_audit(a.text(0))); },
               {}});
}

} // namespace kc::commands
