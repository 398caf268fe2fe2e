#include "orvex/config/window_icon.hpp"

#include <gtest/gtest.h>

#include <array>

namespace orvex::config {
namespace {

// Rows follow one another with four bytes per pixel: in an icon 32 wide, x 16 and y 3 start at (3
// * 32 + 16) * 4 = 448. x must be below the width and y below the height.
std::array<std::uint8_t, 4> pixel(const RgbaIcon& icon, std::uint32_t x, std::uint32_t y) {
    std::size_t at = (static_cast<std::size_t>(y) * icon.width + x) * 4;
    return {icon.rgba[at], icon.rgba[at + 1], icon.rgba[at + 2], icon.rgba[at + 3]};
}

TEST(WindowIcon, EmbeddedPixelsShowARoundedOpaqueSquare) {
    const auto icon = application_icon();
    ASSERT_EQ(icon.width, DEFAULT_ICON_SIZE);
    ASSERT_EQ(icon.height, DEFAULT_ICON_SIZE);
    ASSERT_EQ(icon.rgba.size(), 32u * 32u * 4u);
    // Rounded corners stay transparent; the square itself is opaque and purple-dark.
    EXPECT_EQ(pixel(icon, 0, 0)[3], 0);
    EXPECT_EQ(pixel(icon, 31, 31)[3], 0);
    auto edge = pixel(icon, 16, 3);
    EXPECT_EQ(edge[3], 255);
    EXPECT_GT(edge[2], edge[1]) << "the gradient is blue-violet, not grey";
    // The headphone band crosses the top middle in the light icon colour.
    bool light_found = false;
    for (std::uint32_t y = 6; y < 16; ++y) {
        auto p = pixel(icon, 16, y);
        if (p[0] > 150 && p[1] > 140 && p[2] > 200) light_found = true;
    }
    EXPECT_TRUE(light_found);
}

}  // namespace
}  // namespace orvex::config
