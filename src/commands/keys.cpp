/*
 * Offers SSH key discovery and key pair generation as bridge commands. Both handlers ignore the
 * Context and go straight to SshKeyManager's static functions, so no server lookup comes first.
 */
#include "kc/commands/keys.hpp"

#include "kc/ssh/key_manager.hpp"

namespace kc::commands {

using namespace bridge;

void register_keys(CommandTable& table) {
    table.add({"discover_ssh_keys", {}, [](Args&, Context&) -> Outcome {
                   return ok(ssh::SshKeyManager::discover_keys());
               }, {}});
    table.add({"generate_ssh_key",
               {{"filename", Kind::Text}, {"comment", Kind::Text}, {"passphrase", Kind::OptionalText}},
               [](Args& a, Context&) -> Outcome {
                   const auto& pass = a.optional_text(2);
                   // A missing passphrase goes on as nullopt, an empty one as a present but empty
                   // view. The view points into the arguments, which outlive this call.
                   auto made = ssh::SshKeyManager::generate_key_pair(
                       a.text(0), a.text(1), pass ? std::optional<std::string_view>(*pass) : std::nullopt);
                   if (!made) return fail(made.error());
                   // A two-element array: the key, then its public-key line.
                   json::Writer w;
                   w.begin_array();
                   w.value(made->first);
                   w.value(made->second);
                   w.end_array();
                   return std::move(w).take();
               },
               {}});
}

} // namespace kc::commands
