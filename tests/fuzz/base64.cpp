// The strict Base64 decoder, against OpenSSL's encoder: what it accepts is exactly the canonical encoding
// of what it returns, and the canonical encoding of any bytes decodes to those bytes.
#include <openssl/evp.h>

#include <string_view>

#include "fuzz_check.hpp"
#include "kc/commands/files_base64.hpp"

namespace {

std::string encode(const std::uint8_t* bytes, std::size_t n) {
    std::string out(4 * ((n + 2) / 3) + 1, '\0');
    const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(n));
    out.resize(static_cast<std::size_t>(len));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using kc::fuzz::require;
    const std::string_view text = kc::fuzz::text_of(data, size);
    if (auto bytes = kc::commands::decode_base64_strict(text))
        require(encode(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()) == text, "accepted a text that is not a canonical encoding");
    else
        require(kc::fuzz::valid_utf8(bytes.error()), "an error text holds invalid UTF-8");

    const std::string canonical = encode(data, size);
    auto back = kc::commands::decode_base64_strict(canonical);
    require(back && *back == std::string_view(reinterpret_cast<const char*>(data), size), "refused or changed a canonical encoding");
    return 0;
}
