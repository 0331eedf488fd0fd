// bcrypt_pbkdf: PBKDF2-like iteration of a bcrypt hash (Blowfish with the expensive key schedule),
// used by the OpenSSH private-key format to derive the cipher key and IV from a passphrase.
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "kc/ssh/key_manager.hpp"

namespace kc::ssh {

namespace {

constexpr std::array<std::uint32_t, 18 + 4 * 256> kInitialState = {
#include "key_manager_blowfish.inc"
};

struct Blowfish {
    std::uint32_t P[18];
    std::uint32_t S[4][256];

    Blowfish() {
        std::memcpy(P, kInitialState.data(), sizeof P);
        std::memcpy(S, kInitialState.data() + 18, sizeof S);
    }
    ~Blowfish() { OPENSSL_cleanse(this, sizeof *this); }

    std::uint32_t f(std::uint32_t x) const {
        return ((S[0][x >> 24] + S[1][(x >> 16) & 0xff]) ^ S[2][(x >> 8) & 0xff]) + S[3][x & 0xff];
    }

    void encipher(std::uint32_t& xl, std::uint32_t& xr) const {
        std::uint32_t l = xl ^ P[0], r = xr;
        for (int i = 1; i <= 16; i += 2) {
            r ^= f(l) ^ P[i];
            l ^= f(r) ^ P[i + 1];
        }
        xl = r ^ P[17];
        xr = l;
    }

    // Next 32-bit word of a cyclic byte stream.
    static std::uint32_t stream_word(std::span<const std::uint8_t> data, std::size_t& j) {
        std::uint32_t w = 0;
        for (int i = 0; i < 4; ++i) {
            if (j >= data.size()) j = 0;
            w = (w << 8) | data[j++];
        }
        return w;
    }

    // The key schedule mixing in `data` (the salt) as it goes; with empty data it is the plain schedule.
    void expand(std::span<const std::uint8_t> data, std::span<const std::uint8_t> key) {
        std::size_t j = 0;
        for (auto& p : P) p ^= stream_word(key, j);
        j = 0;
        std::uint32_t l = 0, r = 0;
        auto step = [&](std::uint32_t& a, std::uint32_t& b) {
            if (!data.empty()) {
                l ^= stream_word(data, j);
                r ^= stream_word(data, j);
            }
            encipher(l, r);
            a = l;
            b = r;
        };
        for (int i = 0; i < 18; i += 2) step(P[i], P[i + 1]);
        for (auto& box : S)
            for (int k = 0; k < 256; k += 2) step(box[k], box[k + 1]);
    }
};

constexpr std::size_t kHashSize = 32;

void bcrypt_hash(const std::uint8_t (&sha2pass)[64], const std::uint8_t (&sha2salt)[64], std::uint8_t (&out)[kHashSize]) {
    static constexpr char kCipherText[] = "OxychromaticBlowfishSwatDynamite";
    Blowfish bf;
    bf.expand(sha2salt, sha2pass);
    for (int i = 0; i < 64; ++i) {
        bf.expand({}, sha2salt);
        bf.expand({}, sha2pass);
    }
    std::uint32_t cdata[8];
    std::size_t j = 0;
    std::span<const std::uint8_t> ct(reinterpret_cast<const std::uint8_t*>(kCipherText), 32);
    for (auto& w : cdata) w = Blowfish::stream_word(ct, j);
    for (int i = 0; i < 64; ++i)
        for (int b = 0; b < 8; b += 2) bf.encipher(cdata[b], cdata[b + 1]);
    for (int i = 0; i < 8; ++i) {
        out[4 * i + 3] = static_cast<std::uint8_t>(cdata[i] >> 24);
        out[4 * i + 2] = static_cast<std::uint8_t>(cdata[i] >> 16);
        out[4 * i + 1] = static_cast<std::uint8_t>(cdata[i] >> 8);
        out[4 * i + 0] = static_cast<std::uint8_t>(cdata[i]);
    }
    OPENSSL_cleanse(cdata, sizeof cdata);
}

} // namespace

std::pair<std::uint32_t, std::uint32_t> blowfish_encrypt_block(std::span<const std::uint8_t> key, std::uint32_t left,
                                                               std::uint32_t right) {
    Blowfish bf;
    bf.expand({}, key);
    bf.encipher(left, right);
    return {left, right};
}

bool bcrypt_pbkdf(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                  std::span<std::uint8_t> key, unsigned rounds) {
    if (rounds < 1 || password.empty() || salt.empty() || key.empty() || key.size() > kHashSize * kHashSize ||
        salt.size() > (1u << 20))
        return false;
    const std::size_t keylen = key.size();
    const std::size_t stride = (keylen + kHashSize - 1) / kHashSize;
    std::size_t amt = (keylen + stride - 1) / stride;

    std::uint8_t sha2pass[64], sha2salt[64], tmpout[kHashSize], out[kHashSize];
    SHA512(password.data(), password.size(), sha2pass);
    std::vector<std::uint8_t> countsalt(salt.begin(), salt.end());
    countsalt.resize(salt.size() + 4);

    std::size_t remaining = keylen;
    for (std::uint32_t count = 1; remaining > 0; ++count) {
        countsalt[salt.size() + 0] = static_cast<std::uint8_t>(count >> 24);
        countsalt[salt.size() + 1] = static_cast<std::uint8_t>(count >> 16);
        countsalt[salt.size() + 2] = static_cast<std::uint8_t>(count >> 8);
        countsalt[salt.size() + 3] = static_cast<std::uint8_t>(count);

        SHA512(countsalt.data(), countsalt.size(), sha2salt);
        bcrypt_hash(sha2pass, sha2salt, tmpout);
        std::memcpy(out, tmpout, sizeof out);
        for (unsigned r = 1; r < rounds; ++r) {
            SHA512(tmpout, sizeof tmpout, sha2salt);
            bcrypt_hash(sha2pass, sha2salt, tmpout);
            for (std::size_t k = 0; k < sizeof out; ++k) out[k] ^= tmpout[k];
        }
        // The output bytes are spread over the key with `stride`, so every block is needed for any prefix.
        amt = std::min(amt, remaining);
        std::size_t i = 0;
        for (; i < amt; ++i) {
            std::size_t dest = i * stride + (count - 1);
            if (dest >= keylen) break;
            key[dest] = out[i];
        }
        remaining -= i;
    }
    OPENSSL_cleanse(sha2pass, sizeof sha2pass);
    OPENSSL_cleanse(sha2salt, sizeof sha2salt);
    OPENSSL_cleanse(tmpout, sizeof tmpout);
    OPENSSL_cleanse(out, sizeof out);
    return true;
}

} // namespace kc::ssh
