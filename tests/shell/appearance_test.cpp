/*
 * Checks how a numeric and a textual colour preference each become an optional bool, and how a
 * missing preference is settled as dark at the end.
 */
#include <gtest/gtest.h>

#include "kc/shell/appearance.hpp"

using kc::shell::dark_from_color_scheme;
using kc::shell::dark_from_portal;
using kc::shell::resolve_dark;

TEST(Appearance, PortalAndInterfaceValuesMapToDarkLightOrNoPreference) {
    EXPECT_EQ(dark_from_portal(1), std::optional<bool>(true));
    EXPECT_EQ(dark_from_portal(2), std::optional<bool>(false));
    EXPECT_EQ(dark_from_portal(0), std::nullopt);
    // 7 is outside the values tested above and gives nullopt like 0, so an unexpected number ends
    // up dark, not light.
    EXPECT_EQ(dark_from_portal(7), std::nullopt);
    EXPECT_EQ(dark_from_color_scheme("prefer-dark"), std::optional<bool>(true));
    EXPECT_EQ(dark_from_color_scheme("prefer-light"), std::optional<bool>(false));
    EXPECT_EQ(dark_from_color_scheme("default"), std::nullopt);
    EXPECT_EQ(dark_from_color_scheme(""), std::nullopt);
    // No stated preference keeps the dark window.
    EXPECT_TRUE(resolve_dark(std::nullopt));
    EXPECT_FALSE(resolve_dark(false));
}
