#pragma once
// Whether the desktop asks applications for a dark appearance, from the two places a Linux desktop states it.
#include <cstdint>
#include <optional>
#include <string_view>

namespace kc::shell {

// The settings portal's org.freedesktop.appearance color-scheme: 1 prefers dark, 2 prefers light, anything
// else states no preference.
std::optional<bool> dark_from_portal(std::uint32_t color_scheme);

// The desktop interface settings' color-scheme: "prefer-dark", "prefer-light", or "default" (no preference).
std::optional<bool> dark_from_color_scheme(std::string_view nick);

// With no stated preference the window keeps its dark look.
inline bool resolve_dark(std::optional<bool> preference) { return preference.value_or(true); }

}  // namespace kc::shell
