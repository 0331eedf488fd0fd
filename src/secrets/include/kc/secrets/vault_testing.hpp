#pragma once
// Seams for the vault's tests only.
#include <functional>
#include <memory>

#include "kc/secrets/credential_store.hpp"

namespace kc::secrets::seams {

// Empties the in-memory cache, as a restart would.
void forget_cached_secrets();
// Runs between writing the temp file and renaming it over vault.dat (nullptr: nothing).
void set_before_rename_hook(std::function<void()> hook);
// Replaces the credential store in use (nullptr: the default one).
void set_credential_store(std::shared_ptr<CredentialStore> store);

} // namespace kc::secrets::seams
