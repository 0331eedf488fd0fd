#pragma once
// The secrets vault: passwords and passphrases under text references ("server_{id}_pwd",
// "server_{id}_passphrase"). Lookups try the in-memory cache, the credential store, then the vault file
// ~/.velmora/vault.dat; stores and deletes write through to all three, and report a vault file that could
// not be written (the secret not saved, or not deleted).
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kc/secrets/secret_string.hpp"

namespace kc::secrets {

using SecretMap = std::unordered_map<std::string, SecretString>;

class SecretsVault {
public:
    static std::optional<SecretString> get_secret(std::string_view ref);
    static bool has_secret(std::string_view ref);
    // What a store that could not reach the vault file does with the secret in memory.
    enum class IfNotSaved { KeepForThisRun, Forget };
    [[nodiscard]] static std::expected<void, std::string>
    store_secret(std::string_view ref, const SecretString& secret, IfNotSaved if_not_saved = IfNotSaved::KeepForThisRun);
    // A failure leaves the secret in the vault file, so it is still found.
    [[nodiscard]] static std::expected<void, std::string> delete_secret(std::string_view ref);

    // Empty when there is nothing readable. Call with the vault file lock held (the four above do).
    static SecretMap read_disk_vault();
    // Replaces the file whole (temp file, sync, rename). Call with the vault file lock held.
    static std::expected<void, std::string> write_disk_vault(const SecretMap& map);
    // Removes temp files that a killed write left beside the vault file (at start-up).
    static void remove_stale_temp_files();
    // $HOME (else $USERPROFILE)/.velmora/vault.dat, creating ".velmora" (0700) when missing; none without either.
    static std::optional<std::filesystem::path> vault_file_path();

    SecretsVault() = delete;
};

// The service name of the credential-store entries.
inline constexpr std::string_view kCredentialService = "com.velmora.desktop";

} // namespace kc::secrets
