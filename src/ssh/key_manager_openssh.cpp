// OpenSSH key text forms: Base64, fingerprints, public-key lines and the "openssh-key-v1" private-key container.
#include <libssh/libssh.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "kc/ssh/key_manager.hpp"

namespace kc::ssh {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kMagic{"openssh-key-v1\0", 15};
constexpr std::string_view kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kEnd = "-----END OPENSSH PRIVATE KEY-----";
constexpr unsigned kKdfRounds = 16;
constexpr std::size_t kSaltLen = 16;

// A byte buffer that is wiped when dropped: it may hold private key material.
struct SecureBytes {
    std::vector<std::uint8_t> b;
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
    std::optional<std::string_view> str() {
        auto n = u32();
        if (!n || d.size() - pos < *n) return std::nullopt;
        std::string_view s(reinterpret_cast<const char*>(d.data() + pos), *n);
        pos += *n;
        return s;
    }
};

bool os_random(std::span<std::uint8_t> out) {
    std::size_t got = 0;
    while (got < out.size()) {
        ssize_t n = getrandom(out.data() + got, out.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

std::string openssl_error(const char* what) { return std::string(what) + " failed"; }

} // namespace

std::string base64_encode(std::span<const std::uint8_t> data) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        std::uint32_t v = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8) | data[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (std::size_t rest = data.size() - i) {
        std::uint32_t v = std::uint32_t(data[i]) << 16;
        if (rest == 2) v |= std::uint32_t(data[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    std::vector<std::uint8_t> out;
    std::uint32_t acc = 0;
    int bits = 0;
    bool padding = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        if (c == '=') { padding = true; continue; }
        if (padding) return std::nullopt; // data after padding
        const char* p = std::strchr(kAlphabet, c);
        if (!p || c == '\0') return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(p - kAlphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
        }
    }
    if (bits >= 6) return std::nullopt; // a lone trailing character
    return out;
}

std::string sha256_fingerprint(std::span<const std::uint8_t> blob) {
    std::uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(blob.data(), blob.size(), digest);
    std::string b64 = base64_encode(digest);
    while (!b64.empty() && b64.back() == '=') b64.pop_back();
    return "SHA256:" + b64;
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
    std::string type_name(line.substr(a, ae - a));
    auto blob = base64_decode(line.substr(b, be - b));
    if (!blob || blob->empty()) return std::nullopt;

    // The blob names its own type first; the line's type word must be that name.
    Reader r{*blob};
    auto blob_type = r.str();
    if (!blob_type || *blob_type != type_name) return std::nullopt;
    const auto type = ssh_key_type_from_name(type_name.c_str());
    if (type == SSH_KEYTYPE_UNKNOWN) return std::nullopt;
    std::string b64(line.substr(b, be - b));
    ssh_key raw = nullptr;
    if (ssh_pki_import_pubkey_base64(b64.c_str(), type, &raw) != SSH_OK || !raw) return std::nullopt;
    std::unique_ptr<ssh_key_struct, decltype(&ssh_key_free)> key(raw, ssh_key_free);
    const char* algo = ssh_key_type_to_char(ssh_key_type(key.get()));
    if (!algo) return std::nullopt;
    return PublicKeyInfo{algo, sha256_fingerprint(*blob)};
}

bool private_key_text_is_encrypted(std::string_view text) {
    if (text.find("ENCRYPTED") != std::string_view::npos) return true;
    auto b = text.find(kBegin);
    if (b == std::string_view::npos) return false;
    b += kBegin.size();
    auto e = text.find(kEnd, b);
    if (e == std::string_view::npos) return false;
    auto body = base64_decode(text.substr(b, e - b));
    if (!body || body->size() < kMagic.size() ||
        std::memcmp(body->data(), kMagic.data(), kMagic.size()) != 0)
        return false;
    Reader r{*body, kMagic.size()};
    auto cipher = r.str();
    auto kdf = r.str();
    bool encrypted = cipher && kdf && *kdf == "bcrypt";
    OPENSSL_cleanse(body->data(), body->size());
    return encrypted;
}

std::vector<std::uint8_t> ed25519_public_blob(std::span<const std::uint8_t, 32> public_key) {
    SecureBytes w;
    w.str("ssh-ed25519");
    w.str(public_key);
    return std::move(w.b);
}

std::expected<std::string, std::string> encode_openssh_ed25519(std::span<const std::uint8_t, 32> seed,
                                                               std::span<const std::uint8_t, 32> public_key,
                                                               std::string_view passphrase) {
    const bool encrypt = !passphrase.empty();
    const std::size_t block = encrypt ? 16 : 8;

    std::uint8_t check[4];
    if (!os_random(check)) return std::unexpected(std::string("Could not read random bytes: ") + std::strerror(errno));
    const std::uint32_t checkint =
        (std::uint32_t(check[0]) << 24) | (std::uint32_t(check[1]) << 16) | (std::uint32_t(check[2]) << 8) | check[3];

    SecureBytes priv;
    priv.u32(checkint);
    priv.u32(checkint);
    priv.str("ssh-ed25519");
    priv.str(public_key);
    {
        SecureBytes both; // OpenSSH keeps the seed followed by the public key
        both.b.insert(both.b.end(), seed.begin(), seed.end());
        both.b.insert(both.b.end(), public_key.begin(), public_key.end());
        priv.str(both.b);
    }
    priv.str(""); // comment
    for (std::uint8_t pad = 1; priv.b.size() % block != 0; ++pad) priv.b.push_back(pad);

    SecureBytes kdf_options;
    if (encrypt) {
        std::uint8_t salt[kSaltLen];
        if (!os_random(salt))
            return std::unexpected(std::string("Could not read random bytes: ") + std::strerror(errno));
        kdf_options.str(salt);
        kdf_options.u32(kKdfRounds);

        SecureBytes keyiv;
        keyiv.b.resize(32 + 16);
        if (!bcrypt_pbkdf({reinterpret_cast<const std::uint8_t*>(passphrase.data()), passphrase.size()}, salt,
                          keyiv.b, kKdfRounds))
            return std::unexpected(std::string("Key derivation failed"));

        std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
        SecureBytes enc;
        enc.b.resize(priv.b.size());
        int n1 = 0, n2 = 0;
        if (!ctx ||
            EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr, keyiv.b.data(), keyiv.b.data() + 32) != 1 ||
            EVP_EncryptUpdate(ctx.get(), enc.b.data(), &n1, priv.b.data(), static_cast<int>(priv.b.size())) != 1 ||
            EVP_EncryptFinal_ex(ctx.get(), enc.b.data() + n1, &n2) != 1 ||
            static_cast<std::size_t>(n1 + n2) != priv.b.size())
            return std::unexpected(openssl_error("aes256-ctr encryption"));
        priv.b.swap(enc.b);
    }

    SecureBytes outer;
    outer.b.insert(outer.b.end(), kMagic.begin(), kMagic.end());
    outer.str(encrypt ? "aes256-ctr" : "none");
    outer.str(encrypt ? "bcrypt" : "none");
    outer.str(kdf_options.b);
    outer.u32(1);
    outer.str(ed25519_public_blob(public_key));
    outer.str(priv.b);

    std::string b64 = base64_encode(outer.b);
    std::string text;
    text.reserve(b64.size() + b64.size() / 70 + 80);
    text.append(kBegin).push_back('\n');
    for (std::size_t i = 0; i < b64.size(); i += 70) text.append(b64, i, 70).push_back('\n');
    text.append(kEnd).push_back('\n');
    OPENSSL_cleanse(b64.data(), b64.size());
    return text;
}

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        std::size_t n;
        std::uint32_t c;
        if (b < 0x80) { ++i; continue; }
        if (b >= 0xC2 && b <= 0xDF) { n = 2; c = b & 0x1F; }
        else if ((b & 0xF0) == 0xE0) { n = 3; c = b & 0x0F; }
        else if (b >= 0xF0 && b <= 0xF4) { n = 4; c = b & 0x07; }
        else return false;
        if (i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            auto cb = static_cast<unsigned char>(s[i + k]);
            if ((cb & 0xC0) != 0x80) return false;
            c = (c << 6) | (cb & 0x3F);
        }
        if ((n == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)))
            return false;
        i += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view s) {
    if (is_valid_utf8(s)) return std::string(s);
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        // Take the longest valid sequence at i, else replace one byte.
        std::size_t n = 1;
        auto b = static_cast<unsigned char>(s[i]);
        if (b >= 0xC2 && b <= 0xDF) n = 2;
        else if ((b & 0xF0) == 0xE0) n = 3;
        else if (b >= 0xF0 && b <= 0xF4) n = 4;
        if (b < 0x80 || (i + n <= s.size() && is_valid_utf8(s.substr(i, n)))) {
            out.append(s, i, b < 0x80 ? 1 : n);
            i += b < 0x80 ? 1 : n;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

} // namespace kc::ssh
