/*
 * Maps a point in the window to the edge or corner that a press there would resize.
 */
#include "shell/core/window_edges.hpp"

namespace orvex::shell::detail {

std::optional<WindowEdge> resize_edge(double x, double y, double width, double height,
                                      double border) {
    // The right and bottom limits are exclusive: at width 800, x = 799 is inside and 800 is not.
    if (x < 0 || y < 0 || x >= width || y >= height) return std::nullopt;
    const bool west = x < border;
    // With width 800 and border 5, this holds from x = 795 on.
    const bool east = x >= width - border;
    const bool north = y < border;
    const bool south = y >= height - border;
    // Corners come first, or the single edges would hide them.
    if (north && west) return WindowEdge::NorthWest;
    if (north && east) return WindowEdge::NorthEast;
    if (south && west) return WindowEdge::SouthWest;
    if (south && east) return WindowEdge::SouthEast;
    if (north) return WindowEdge::North;
    if (south) return WindowEdge::South;
    if (west) return WindowEdge::West;
    if (east) return WindowEdge::East;
    return std::nullopt;
}

}  // namespace orvex::shell::detail
