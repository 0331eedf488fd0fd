// store_secret, has_secret, delete_secret: they never answer a secret; a store or delete that could not
// write the vault file fails (a store then keeps nothing, a delete leaves the secret saved).
#include "kc/commands/secrets.hpp"

#include "kc/secrets/vault.hpp"

namespace kc::commands {

using namespace bridge;

void register_secrets(CommandTable& t) {
    t.add({"store_secret", {{"keyRef", Kind::Text}, {"secret", Kind::Text}}, [](Args& a, Context&) {
               secrets::SecretString secret(std::move(a.text(1)));
               auto saved = secrets::SecretsVault::store_secret(a.text(0), secret,
                                                                secrets::SecretsVault::IfNotSaved::Forget);
               if (!saved) return fail(saved.error());
               return ok_null();
           }, {}});
    t.add({"has_secret", {{"keyRef", Kind::Text}},
           [](Args& a, Context&) { return ok(secrets::SecretsVault::has_secret(a.text(0))); }, {}});
    t.add({"delete_secret", {{"keyRef", Kind::Text}}, [](Args& a, Context&) {
               auto deleted = secrets::SecretsVault::delete_secret(a.text(0));
               if (!deleted) return fail(deleted.error());
               return ok_null();
           }, {}});
}

} // namespace kc::commands
