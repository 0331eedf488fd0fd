// change_server_password
#include "kc/commands/password.hpp"
#include "kc/commands/command_kit.hpp"

#include "kc/commands/server_frame.hpp"
#include "kc/secrets/vault.hpp"
#include "kc/ssh/password_change.hpp"

namespace kc::commands {

namespace {

asio::awaitable<Outcome> change_server_password(Args a, Context ctx) {
    auto server = co_await find_server(ctx, a.text(0));
    if (!server) co_return fail(server.error());
    const std::string& next = a.text(3);
    auto r = co_await ssh::change_user_password(*server, a.text(1), a.optional_text(2), next);
    if (!r) co_return fail(r.error());
    if (a.boolean(4)) {
        // The server has the new password whatever happens here: this run keeps using it even when the vault
        // file cannot take it, and the answer says that it was not saved.
        auto saved = secrets::SecretsVault::store_secret("server_" + a.text(0) + "_pwd", secrets::SecretString(next));
        if (!saved) {
            std::string why = saved.error();
            constexpr std::string_view kLead = "The secret could not be saved: ";
            if (why.starts_with(kLead)) why.erase(0, kLead.size());
            co_return fail("The password was changed on the server, but the new password could not be saved: " + why +
                           " It is used until the application closes; save it again once the vault can be written.");
        }
    }
    co_return ok(*r);
}

} // namespace

void register_password(bridge::CommandTable& t) {
    t.add({"change_server_password",
           {{"serverId", Kind::Text},
            {"targetUsername", Kind::Text},
            {"currentPassword", Kind::OptionalText},
            {"newPassword", Kind::Text},
            {"updateSavedCredentials", Kind::Bool}},
           nullptr,
           change_server_password});
}

} // namespace kc::commands
