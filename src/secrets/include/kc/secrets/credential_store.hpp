#pragma once
// The system credential-store interface the vault writes through to: one entry per (service, account).
#include <memory>
#include <optional>
#include <string_view>

#include "kc/secrets/secret_string.hpp"

namespace kc::secrets {

class CredentialEntry {
public:
    virtual ~CredentialEntry() = default;
    // The password, or none when the store has nothing (a failure counts as not found).
    virtual std::optional<SecretString> get_password() = 0;
    virtual void set_password(const SecretString& secret) = 0;
    virtual void delete_credential() = 0;
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // May fail (nullptr).
    virtual std::unique_ptr<CredentialEntry> make_entry(std::string_view service, std::string_view account) = 0;
};

// The store in use. It keeps a secret only inside the entry object that set it, so a fresh entry finds
// nothing: within a run secrets live in the vault's cache, across runs in the vault file.
CredentialStore& credential_store();

} // namespace kc::secrets
