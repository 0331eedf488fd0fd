#pragma once
// The vault key: a setting of the installation, never part of the code. It is read from the environment
// variable VELMORA_VAULT_KEY when set, else from the file "vault.key" in the application's configuration
// directory ($XDG_CONFIG_HOME, else ~/.config, joined with "com.velmora.desktop"), which is generated with
// 31 random letters and digits (mode 0600) the first time a vault file is written.
#include <filesystem>
#include <optional>
#include <string_view>

#include "kc/secrets/secret_string.hpp"

namespace kc::secrets {

inline constexpr std::string_view kVaultKeyEnv = "VELMORA_VAULT_KEY";
inline constexpr std::size_t kVaultKeyLength = 31;

std::optional<std::filesystem::path> vault_key_file_path();

// The key, or none when it is unusable: an override that is not 31 letters and digits, a key file with
// other content, or (with `create` false) no key file yet. With `create` a missing key file is generated.
std::optional<SecretString> installation_vault_key(bool create);

// Byte i ^= key[i % key length] ^ (low 8 bits of i times kPositionMultiplier); its own inverse.
inline constexpr unsigned kPositionMultiplier = 167;
void scramble(std::string& bytes, std::string_view key);

} // namespace kc::secrets
