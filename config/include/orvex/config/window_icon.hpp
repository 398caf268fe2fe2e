#pragma once
// The default window icon, carried inside the executable as the RGBA pixels of the 32 x 32 image
// made from icons/icon.svg; the build decodes it, so the program needs no image library.

#include <cstdint>
#include <vector>

namespace orvex::config {

struct RgbaIcon {
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The size of a large icon on this desktop; the window system scales it as it needs.
inline constexpr std::uint32_t DEFAULT_ICON_SIZE = 32;

// The application icon's pixels, DEFAULT_ICON_SIZE on each side.
[[nodiscard]] RgbaIcon application_icon();

}  // namespace orvex::config
