#pragma once
#include <string>
#include <string_view>

namespace kc::shell {

// Web, mail, telephone and remote-desktop addresses, which the system's handler of the scheme opens instead of
// the window.
inline bool opens_outside(std::string_view uri) {
    auto starts = [&](std::string_view p) {
        if (uri.size() < p.size()) return false;
        for (std::size_t k = 0; k < p.size(); ++k) {
            char c = uri[k];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != p[k]) return false;
        }
        return true;
    };
    return starts("http://") || starts("https://") || starts("mailto:") || starts("tel:") || starts("rdp:");
}

// The scheme of an address, lower-cased ("rdp" of "RDP://x"); empty when it has none.
inline std::string uri_scheme(std::string_view uri) {
    auto colon = uri.find(':');
    if (colon == std::string_view::npos) return {};
    std::string scheme(uri.substr(0, colon));
    for (char& c : scheme)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return scheme;
}

// What the user is told when no application on the system takes an address of this scheme.
inline std::string no_handler_text(std::string_view uri) {
    std::string scheme = uri_scheme(uri);
    std::string text = "No application on this system opens " + scheme + ": links.";
    if (scheme == "rdp")
        text += " Install a remote-desktop client that handles rdp: links, or connect to the server with one directly.";
    return text;
}

// Whether a navigation stays on the packaged page's origin (or a blob of it, which downloads use).
inline bool own_origin(std::string_view uri) {
    constexpr std::string_view origin = "kestrune://localhost";
    if (uri.starts_with("blob:")) uri.remove_prefix(5);
    if (!uri.starts_with(origin)) return false;
    uri.remove_prefix(origin.size());
    return uri.empty() || uri.front() == '/' || uri.front() == '?' || uri.front() == '#';
}

} // namespace kc::shell
