#pragma once
#include <string_view>

namespace kc::shell {

// Web, mail and telephone addresses, which the system's default application opens instead of the window.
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
    return starts("http://") || starts("https://") || starts("mailto:") || starts("tel:");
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
