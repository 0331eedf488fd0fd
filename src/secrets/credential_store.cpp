/*
 * Hands out one process-wide credential store: the replacement if one is set, else a built-in
 * store whose entries keep their secret in memory only.
 */
#include "kc/secrets/credential_store.hpp"

#include <mutex>

#include "kc/secrets/vault_testing.hpp"

namespace kc::secrets {

namespace {

// An entry keeps what was set on it and nothing else; nothing outlives the entry object.
class EntryScopedEntry : public CredentialEntry {
public:
    std::optional<SecretString> get_password() override { return held_; }
    void set_password(const SecretString& secret) override { held_ = secret; }
    void delete_credential() override { held_.reset(); }

private:
    std::optional<SecretString> held_;
};

class EntryScopedStore : public CredentialStore {
public:
    // Both arguments are ignored: two entries made with the same ones share nothing, so a secret
    // set on one is not found through the other.
    std::unique_ptr<CredentialEntry> make_entry(std::string_view, std::string_view) override {
        return std::make_unique<EntryScopedEntry>();
    }
};

std::mutex store_mu;
std::shared_ptr<CredentialStore>& replacement() {
    static std::shared_ptr<CredentialStore> s;
    return s;
}

} // namespace

CredentialStore& credential_store() {
    static EntryScopedStore default_store;
    std::lock_guard lock(store_mu);
    // A null pointer counts as no replacement, so setting null brings the built-in store back.
    if (auto& r = replacement()) return *r;
    return default_store;
}

void seams::set_credential_store(std::shared_ptr<CredentialStore> store) {
    std::lock_guard lock(store_mu);
    replacement() = std::move(store);
}

} // namespace kc::secrets
