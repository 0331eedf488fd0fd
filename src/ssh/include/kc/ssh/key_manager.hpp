#pragma once
// The user's own SSH key files: discovery of the default private keys and generation of Ed25519 pairs.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kc/protocol/records.hpp"
#include "kc/protocol/utf8.hpp"

struct ssh_key_struct;

namespace kc::ssh {

class SshKeyManager {
public:
    // $HOME (else $USERPROFILE) joined with ".ssh"; none when neither gives a value. Not tested for existence.
    static std::optional<std::filesystem::path> get_default_ssh_dir();
    static std::vector<DiscoveredKey> discover_keys();
    // The new key and its public-key line (final line feed included), or the error text.
    static std::expected<std::pair<DiscoveredKey, std::string>, std::string>
    generate_key_pair(std::string_view filename, std::string_view comment, std::optional<std::string_view> passphrase);
};

// "SHA256:" and the unpadded Base64 of the SHA-256 digest of the key's public-key blob (the OpenSSH form);
// none when the library cannot hash the key.
std::optional<std::string> sha256_fingerprint(ssh_key_struct* key);

// A parsed OpenSSH public-key line: the algorithm name as the key states it, and the fingerprint.
struct PublicKeyInfo {
    std::string key_type;
    std::string fingerprint;
};
std::optional<PublicKeyInfo> parse_public_key_line(std::string_view line);

// Whether private-key text is protected by a passphrase ("ENCRYPTED" PEM/PKCS #8 marker, or the
// OpenSSH form with the "bcrypt" key derivation).
bool private_key_text_is_encrypted(std::string_view text);

// bcrypt_pbkdf as the OpenSSH private-key format uses it. False when the arguments are out of range.
bool bcrypt_pbkdf(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                  std::span<std::uint8_t> key, unsigned rounds);
// One Blowfish block with the standard key schedule (for checking the cipher against known answers).
std::pair<std::uint32_t, std::uint32_t> blowfish_encrypt_block(std::span<const std::uint8_t> key, std::uint32_t left,
                                                               std::uint32_t right);

// An unencrypted OpenSSH-form Ed25519 private key (as the key library writes it) encrypted with a
// non-empty passphrase: cipher "aes256-ctr", key derivation "bcrypt" with a new random salt.
std::expected<std::string, std::string> encrypt_openssh_private_key(std::string_view plain_text,
                                                                    std::string_view passphrase);

inline bool is_valid_utf8(std::string_view bytes) { return utf8::valid(bytes); }

} // namespace kc::ssh
