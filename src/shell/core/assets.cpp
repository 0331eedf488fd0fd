/*
 * Turns a request path into a complete response from a table of Brotli-compressed files. `serve`
 * resolves the path to a key, unpacks that file and, for HTML, puts a nonce at each placeholder
 * and lists the same nonces in the policy header. Unknown paths and files that do not unpack both
 * end at /index.html, and the status is 500 only when that page fails too. No state is kept
 * between requests: the table is only read and the nonce source is passed in.
 */
#include "kc/shell/assets.hpp"

#include <brotli/decode.h>
#include "kc/runtime/random.hpp"

#include <array>
#include <cstring>
#include <stdexcept>

#include "kc/shell/config.hpp"

namespace kc::shell {

// The result points into the table's own files, so it must not outlive them.
const Asset* find_asset(const AssetTable& table, std::string_view key) {
    for (const auto& a : table.files)
        if (a.key == key) return &a;
    return nullptr;
}

namespace {
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
} // namespace

// The query and fragment are cut before decoding, so an encoded %3F stays part of the name.
// Decoding is a single pass: "a%20b?x=1" gives "/a b", and "%2541" gives "/%41".
std::string request_key(std::string_view path) {
    if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
    std::string out;
    out.reserve(path.size());
    for (std::size_t k = 0; k < path.size(); ++k) {
        int hi, lo;
        // A '%' without two hex digits after it is kept as it stands; the length test comes first
        // so that neither digit is read past the end.
        if (path[k] == '%' && k + 2 < path.size() && (hi = hex_digit(path[k + 1])) >= 0 && (lo = hex_digit(path[k + 2])) >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            k += 2;
        } else {
            out += path[k];
        }
    }
    if (out.empty() || out == "/") return "/index.html";
    if (out[0] != '/') out.insert(out.begin(), '/');
    return out;
}

// An exact match wins over the guesses: "/docs" tries "/docs", "/docs.html" and "/docs/index.html"
// in turn. The final fallback is returned without a lookup, so the caller must still check that it
// exists.
std::string resolve_key(const AssetTable& table, std::string_view path) {
    std::string key = request_key(path);
    if (find_asset(table, key)) return key;
    if (find_asset(table, key + ".html")) return key + ".html";
    std::string dir = key;
    if (!dir.empty() && dir.back() == '/') dir.pop_back();
    if (find_asset(table, dir + "/index.html")) return dir + "/index.html";
    return "/index.html";
}

bool decompress(const Asset& a, std::string& out) {
    // One spare byte tells a stored length that is too small from an exact one.
    std::string spare(a.plain_size + 1, '\0');
    // Goes in as the buffer's capacity and comes back as the number of bytes written. With a
    // stored length of 100, a text of 101 bytes fits but fails the comparison, and a longer one
    // fails in the decoder.
    std::size_t n = spare.size();
    if (BrotliDecoderDecompress(a.size, a.data, &n, reinterpret_cast<std::uint8_t*>(spare.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        n != a.plain_size) {
        out.clear();
        return false;
    }
    spare.resize(n);
    out = std::move(spare);
    return true;
}

std::string_view content_type_for(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> types{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".png", "image/png"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".svg", "image/svg+xml"},
        {".json", "application/json"},
        {".ico", "image/x-icon"},
    }};
    // Case matters, and a name that ends in ".mjs" does not match ".js", because the dot is part
    // of the suffix.
    for (const auto& [ext, type] : types)
        if (ends_with(key, ext)) return type;
    return "application/octet-stream";
}

std::string build_csp(std::span<const std::string> style_nonces, std::span<const std::string_view> script_hashes) {
    std::string out;
    for (std::string_view directive : kCspDirectives) {
        std::string d(directive);
        auto name = directive.substr(0, directive.find(' '));
        // Adds 'self' only where the directive lacks it, so it is not listed twice.
        auto ensure_self = [&] {
            if (d.find(" 'self'") == std::string::npos) d += " 'self'";
        };
        if (name == "style-src") {
            ensure_self();
            for (const auto& n : style_nonces) d += " 'nonce-" + n + "'";
        } else if (name == "script-src") {
            ensure_self();
            for (auto h : script_hashes) {
                d += ' ';
                d += h;
            }
        }
        if (!out.empty()) out += "; ";
        out += d;
    }
    return out;
}

std::string random_nonce() {
    std::uint8_t b[8];
    if (auto r = runtime::random_bytes(b); !r) throw std::system_error(r.error(), "Could not read random bytes");
    std::uint64_t v = 0;
    // The bytes are read in the machine's own order, which does not matter for a random value; the
    // text is a decimal number of at most 20 digits.
    std::memcpy(&v, b, sizeof v);
    return std::to_string(v);
}

Response serve(const AssetTable& table, std::string_view path, const std::function<std::string()>& nonce) {
    Response r;
    std::string key = resolve_key(table, path);
    const Asset* a = find_asset(table, key);
    if (a && !decompress(*a, r.body)) a = nullptr;
    // When the key is already the index page there is nothing else to try, and `a` stays null.
    if (!a && key != "/index.html") {
        key = "/index.html"; // a damaged file shows the page, like an unknown one
        a = find_asset(table, key);
        if (a && !decompress(*a, r.body)) a = nullptr;
    }
    if (!a) {
        r.status = 500;
        r.content_type = "text/plain";
        r.body = "The page could not be produced.";
        r.headers = {{"Content-Type", r.content_type}};
        return r;
    }
    r.content_type = std::string(content_type_for(key));
    r.headers.emplace_back("Content-Type", r.content_type);
    r.headers.emplace_back("Access-Control-Allow-Origin", std::string(kOrigin));
    if (ends_with(key, ".html")) {
        std::vector<std::string> nonces;
        std::string page;
        page.reserve(r.body.size());
        std::size_t from = 0;
        // Each placeholder gets its own nonce, and the search resumes after it. The policy must be
        // built after this loop, when the nonces are known; a page without placeholders is copied
        // unchanged and still gets a policy.
        for (std::size_t at; (at = r.body.find(kStyleNoncePlaceholder, from)) != std::string::npos;
             from = at + kStyleNoncePlaceholder.size()) {
            page.append(r.body, from, at - from);
            nonces.push_back(nonce());
            page += nonces.back();
        }
        page.append(r.body, from, std::string::npos);
        r.body = std::move(page);
        r.headers.emplace_back("Content-Security-Policy", build_csp(nonces, table.script_hashes));
    }
    return r;
}

} // namespace kc::shell
