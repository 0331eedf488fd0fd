// store_secret, has_secret, delete_secret: they never fail and never answer a secret.
#include "kc/commands/secrets.hpp"

#include "kc/secrets/vault.hpp"

namespace kc::commands {

using namespace bridge;

void register_secrets(CommandTable& t) {
    t.add({"store_secret", {{"keyRef", Kind::Text}, {"secret", Kind::Text}}, [](Args& a, Context&) {
               secrets::SecretString secret(std::move(a.text(1)));
               secrets::SecretsVault::store_secret(a.text(0), secret);
               return ok_null();
           }, {}});
    t.add({"has_secret", {{"keyRef", Kind::Text}},
           [](Args& a, Context&) { return ok(secrets::SecretsVault::has_secret(a.text(0))); }, {}});
    t.add({"delete_secret", {{"keyRef", Kind::Text}}, [](Args& a, Context&) {
               secrets::SecretsVault::delete_secret(a.text(0));
               return ok_null();
           }, {}});
}

} // namespace kc::commands
