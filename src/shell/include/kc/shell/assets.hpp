#pragma once
// The front end's files, embedded compressed at build time, and how a request for one is answered.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kc::shell {

struct Asset {
    std::string_view key;         // "/index.html", "/assets/index-1a2b3c4d.js"
    const unsigned char* data;    // Brotli-compressed bytes
    std::size_t size;             // compressed length
    std::size_t plain_size;       // length after decompression
};

struct AssetTable {
    std::span<const Asset> files;
    // "'sha256-…'" of each script file's plain bytes; they apply to every page.
    std::span<const std::string_view> script_hashes;
};

// The origin the page is served from, and the scheme behind it.
inline constexpr std::string_view kScheme = "kestrune";
inline constexpr std::string_view kOrigin = "kestrune://localhost";
inline constexpr std::string_view kEntryUri = "kestrune://localhost/index.html";
// The token in the page's pre-paint style element that each response replaces with a fresh nonce.
inline constexpr std::string_view kStyleNoncePlaceholder = "__KC_STYLE_NONCE__";

const Asset* find_asset(const AssetTable& table, std::string_view key);

// The request path without query and fragment, percent-decoded; "" and "/" become "/index.html".
std::string request_key(std::string_view path);

// The table key that answers a request path: the key itself, else key + ".html", else key + "/index.html",
// else the page "/index.html".
std::string resolve_key(const AssetTable& table, std::string_view path);

// Plain bytes of an asset, or false when the stored data is damaged.
bool decompress(const Asset& a, std::string& out);

std::string_view content_type_for(std::string_view key);

// The page's policy with the style nonces and script hashes of one response.
std::string build_csp(std::span<const std::string> style_nonces, std::span<const std::string_view> script_hashes);

struct Response {
    int status = 200;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers; // Content-Type among them
    std::string body;
};

// One fresh nonce: a random 64-bit number in decimal.
std::string random_nonce();

// Answers one request path. `nonce` makes each placeholder's nonce (random_nonce in the application).
Response serve(const AssetTable& table, std::string_view path,
               const std::function<std::string()>& nonce = random_nonce);

} // namespace kc::shell
