#pragma once
// The resize band along the edges of a frameless window: the window system draws no frame, so
// the shell itself turns a press near an edge into a resize.

#include <optional>

namespace orvex::shell::detail {

enum class WindowEdge { NorthWest, North, NorthEast, West, East, SouthWest, South, SouthEast };

// The width of the band, in the window's logical pixels.
inline constexpr double RESIZE_BORDER = 5;

// The edge or corner under the point (x, y) of a window of `width` x `height`; none inside the
// band and outside the window.
[[nodiscard]] std::optional<WindowEdge> resize_edge(double x, double y, double width, double height,
                                                    double border = RESIZE_BORDER);

}  // namespace orvex::shell::detail
