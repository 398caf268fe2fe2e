// The resize band of the frameless window: which edge or corner a press at a point resizes.

#include "shell/core/window_edges.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <tuple>

namespace {

using orvex::shell::detail::resize_edge;
using orvex::shell::detail::WindowEdge;

// The band is five units deep and half-open: 0 up to but not including 5 on the near sides, and
// from size minus 5 up to the size on the far ones. At width 1200 an x of 1195 is East while
// 1194.9 is not, and 1200 is already outside. Where two bands overlap, as at (4.9, 4.9), the
// corner wins over either edge.
TEST(ResizeEdge, TheBandAlongEachEdgeAndCornerOfA1200By800Window) {
    // clang-format off
    const std::tuple<double, double, std::optional<WindowEdge>> cases[] = {
        {0, 0, WindowEdge::NorthWest},
        {4.9, 4.9, WindowEdge::NorthWest},
        {1199, 0, WindowEdge::NorthEast},
        {0, 799, WindowEdge::SouthWest},
        {1199.5, 799.5, WindowEdge::SouthEast},
        {1195, 795, WindowEdge::SouthEast},
        {600, 0, WindowEdge::North},
        {600, 4.9, WindowEdge::North},
        {600, 5, std::nullopt},
        {600, 799, WindowEdge::South},
        {600, 795, WindowEdge::South},
        {600, 794.9, std::nullopt},
        {0, 400, WindowEdge::West},
        {5, 400, std::nullopt},
        {1199, 400, WindowEdge::East},
        {1194.9, 400, std::nullopt},
        {600, 400, std::nullopt},
        // Outside the window nothing resizes.
        {-1, 400, std::nullopt},
        {1200, 400, std::nullopt},
        {600, 800, std::nullopt},
        {600, -0.5, std::nullopt},
    };
    // clang-format on
    for (const auto& [x, y, edge] : cases)
        EXPECT_EQ(resize_edge(x, y, 1200, 800), edge) << "(" << x << ", " << y << ")";
}

// With both sizes 0 the point (0, 0) lies outside, so no corner is given.
TEST(ResizeEdge, AWindowWithoutAreaHasNoBand) { EXPECT_EQ(resize_edge(0, 0, 0, 0), std::nullopt); }

}  // namespace
