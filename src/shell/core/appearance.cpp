/*
 * Maps two forms of a colour-scheme preference to dark (true) or light (false); any other value
 * gives none, so the caller decides.
 */
#include "kc/shell/appearance.hpp"

namespace kc::shell {

std::optional<bool> dark_from_portal(std::uint32_t color_scheme) {
    if (color_scheme == 1) return true;
    if (color_scheme == 2) return false;
    return std::nullopt;
}

std::optional<bool> dark_from_color_scheme(std::string_view nick) {
    if (nick == "prefer-dark") return true;
    if (nick == "prefer-light") return false;
    return std::nullopt;
}

}  // namespace kc::shell
