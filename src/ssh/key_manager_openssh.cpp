// OpenSSH key text forms through the key library: fingerprints, public-key lines, the passphrase marker, and
// the one step the library does not take as we need it (its passphrase export uses aes128-cbc, not aes256-ctr).
#include <libssh/libssh.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include "kc/runtime/random.hpp"

#include <cstring>
#include <memory>

#include "kc/ssh/key_manager.hpp"

namespace kc::ssh {

namespace {

constexpr std::string_view kMagic{"openssh-key-v1\0", 15};
constexpr std::string_view kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kEnd = "-----END OPENSSH PRIVATE KEY-----";
constexpr unsigned kKdfRounds = 16;
constexpr std::size_t kSaltLen = 16;
constexpr std::size_t kBlock = 16; // the AES block: the private section is padded to it

// A byte buffer that is wiped when dropped: it may hold private key material.
struct SecureBytes {
    std::vector<std::uint8_t> b;
    SecureBytes() = default;
    explicit SecureBytes(std::size_t n) : b(n) {}
    SecureBytes(const SecureBytes&) = delete;
    ~SecureBytes() { if (!b.empty()) OPENSSL_cleanse(b.data(), b.size()); }
    void u32(std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
    }
    void str(std::span<const std::uint8_t> s) {
        u32(static_cast<std::uint32_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
    }
    void str(std::string_view s) { str({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}); }
};

// Reads the SSH wire form: uint32 and length-prefixed strings.
struct Reader {
    std::span<const std::uint8_t> d;
    std::size_t pos = 0;
    std::optional<std::uint32_t> u32() {
        if (d.size() - pos < 4) return std::nullopt;
        std::uint32_t v = (std::uint32_t(d[pos]) << 24) | (std::uint32_t(d[pos + 1]) << 16) |
                          (std::uint32_t(d[pos + 2]) << 8) | d[pos + 3];
        pos += 4;
        return v;
    }
    std::optional<std::span<const std::uint8_t>> bytes() {
        auto n = u32();
        if (!n || d.size() - pos < *n) return std::nullopt;
        auto s = d.subspan(pos, *n);
        pos += *n;
        return s;
    }
    std::optional<std::string_view> str() {
        auto s = bytes();
        if (!s) return std::nullopt;
        return std::string_view(reinterpret_cast<const char*>(s->data()), s->size());
    }
};

std::string base64_encode(std::span<const std::uint8_t> data) {
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(), static_cast<int>(data.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Standard Base64, white space skipped and padding optional; false when the text is not Base64. OpenSSL's
// block decoder reads '=' as a zero digit anywhere and drops odd bytes at the end, so the text is checked first.
bool base64_decode(std::string_view text, SecureBytes& out) {
    std::string digits;
    digits.reserve(text.size());
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') digits += c;
    if (auto pad = digits.find('='); pad != std::string::npos) {
        if (digits.find_first_not_of('=', pad) != std::string::npos) return false;
        digits.resize(pad);
    }
    if (digits.size() % 4 == 1 ||
        digits.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/") != std::string::npos)
        return false;
    const std::size_t fill = (4 - digits.size() % 4) % 4; // zero digits, cut from the output below
    digits.append(fill, 'A');
    out.b.resize(digits.size() / 4 * 3);
    const int n = EVP_DecodeBlock(out.b.data(), reinterpret_cast<const unsigned char*>(digits.data()),
                                  static_cast<int>(digits.size()));
    OPENSSL_cleanse(digits.data(), digits.size());
    if (n < 0) return false;
    out.b.resize(static_cast<std::size_t>(n) - fill);
    return true;
}

// The decoded body of an OpenSSH private-key armour, checked to begin with the format's magic.
bool openssh_body(std::string_view text, SecureBytes& body) {
    auto b = text.find(kBegin);
    if (b == std::string_view::npos) return false;
    b += kBegin.size();
    auto e = text.find(kEnd, b);
    if (e == std::string_view::npos || !base64_decode(text.substr(b, e - b), body)) return false;
    return body.b.size() >= kMagic.size() && std::memcmp(body.b.data(), kMagic.data(), kMagic.size()) == 0;
}

} // namespace

std::optional<std::string> sha256_fingerprint(ssh_key_struct* key) {
    unsigned char* hash = nullptr;
    std::size_t len = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) != 0 || !hash) return std::nullopt;
    char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, len);
    ssh_clean_pubkey_hash(&hash);
    if (!text) return std::nullopt;
    std::string fingerprint(text);
    ssh_string_free_char(text);
    return fingerprint;
}

std::optional<PublicKeyInfo> parse_public_key_line(std::string_view line) {
    auto skip_ws = [&](std::size_t i) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n')) ++i;
        return i;
    };
    auto word_end = [&](std::size_t i) {
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '\n') ++i;
        return i;
    };
    std::size_t a = skip_ws(0), ae = word_end(a);
    std::size_t b = skip_ws(ae), be = word_end(b);
    if (a == ae || b == be) return std::nullopt;
    const std::string type_name(line.substr(a, ae - a));
    std::string b64(line.substr(b, be - b));
    const auto type = ssh_key_type_from_name(type_name.c_str());
    if (type == SSH_KEYTYPE_UNKNOWN) return std::nullopt;
    ssh_key raw = nullptr;
    if (ssh_pki_import_pubkey_base64(b64.c_str(), type, &raw) != SSH_OK || !raw) return std::nullopt;
    std::unique_ptr<ssh_key_struct, decltype(&ssh_key_free)> key(raw, ssh_key_free);

    // The library reads the key as the line's type word says; the blob must say the same and nothing more,
    // which holds exactly when the key written back is the text that was read.
    char* again = nullptr;
    if (ssh_pki_export_pubkey_base64(key.get(), &again) != SSH_OK || !again) return std::nullopt;
    std::string_view written(again);
    auto unpadded = [](std::string_view s) { return s.substr(0, s.find_last_not_of('=') + 1); };
    const bool same = unpadded(written) == unpadded(b64);
    ssh_string_free_char(again);
    if (!same) return std::nullopt;

    const char* algo = ssh_key_type_to_char(ssh_key_type(key.get()));
    auto fingerprint = sha256_fingerprint(key.get());
    if (!algo || algo != type_name || !fingerprint) return std::nullopt;
    return PublicKeyInfo{algo, std::move(*fingerprint)};
}

bool private_key_text_is_encrypted(std::string_view text) {
    if (text.find("ENCRYPTED") != std::string_view::npos) return true;
    SecureBytes body;
    if (!openssh_body(text, body)) return false;
    Reader r{body.b, kMagic.size()};
    auto cipher = r.str();
    auto kdf = r.str();
    return cipher && kdf && *kdf == "bcrypt";
}

std::expected<std::string, std::string> encrypt_openssh_private_key(std::string_view plain_text,
                                                                    std::string_view passphrase) {
    const auto unreadable = std::unexpected(std::string("The key library wrote a private key that could not be read"));
    SecureBytes body;
    if (passphrase.empty() || !openssh_body(plain_text, body)) return unreadable;
    Reader r{body.b, kMagic.size()};
    auto cipher = r.str();
    auto kdf = r.str();
    auto kdf_options = r.str();
    auto count = r.u32();
    auto public_blob = r.bytes();
    auto private_section = r.bytes();
    if (cipher != "none" || kdf != "none" || kdf_options != "" || count != 1u || !public_blob || !private_section ||
        r.pos != body.b.size())
        return unreadable;

    // The private section: two check numbers, the key (type, public, private) and its comment, then padding.
    Reader p{*private_section};
    auto check1 = p.u32(), check2 = p.u32();
    auto type = p.str();
    auto pub = p.bytes(), priv = p.bytes();
    auto comment = p.bytes();
    if (!check1 || check1 != check2 || type != "ssh-ed25519" || !pub || !priv || !comment) return unreadable;
    SecureBytes section;
    section.b.assign(private_section->begin(), private_section->begin() + static_cast<std::ptrdiff_t>(p.pos));
    for (std::uint8_t pad = 1; section.b.size() % kBlock != 0; ++pad) section.b.push_back(pad);

    std::uint8_t salt[kSaltLen];
    if (auto got = runtime::random_bytes(salt); !got)
        return std::unexpected("Could not read random bytes: " + got.error().message());
    SecureBytes keyiv(32 + 16);
    if (!bcrypt_pbkdf({reinterpret_cast<const std::uint8_t*>(passphrase.data()), passphrase.size()}, salt, keyiv.b,
                      kKdfRounds))
        return std::unexpected(std::string("Key derivation failed"));
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    SecureBytes enc(section.b.size());
    int n1 = 0, n2 = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr, keyiv.b.data(), keyiv.b.data() + 32) != 1 ||
        EVP_EncryptUpdate(ctx.get(), enc.b.data(), &n1, section.b.data(), static_cast<int>(section.b.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), enc.b.data() + n1, &n2) != 1 ||
        static_cast<std::size_t>(n1 + n2) != section.b.size())
        return std::unexpected(std::string("aes256-ctr encryption failed"));

    SecureBytes options;
    options.str(salt);
    options.u32(kKdfRounds);
    SecureBytes outer;
    outer.b.assign(kMagic.begin(), kMagic.end());
    outer.str("aes256-ctr");
    outer.str("bcrypt");
    outer.str(options.b);
    outer.u32(1);
    outer.str(*public_blob);
    outer.str(enc.b);

    std::string b64 = base64_encode(outer.b);
    std::string text;
    text.reserve(b64.size() + b64.size() / 70 + 80);
    text.append(kBegin).push_back('\n');
    for (std::size_t i = 0; i < b64.size(); i += 70) text.append(b64, i, 70).push_back('\n');
    text.append(kEnd).push_back('\n');
    OPENSSL_cleanse(b64.data(), b64.size());
    return text;
}

} // namespace kc::ssh
