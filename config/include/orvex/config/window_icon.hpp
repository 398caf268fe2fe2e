#pragma once
// The default window icon, carried inside the executable as a PNG made from icons/icon.svg.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace orvex::config {

struct RgbaIcon {
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The size of a large icon on this desktop; the window system scales it as it needs.
inline constexpr std::uint32_t DEFAULT_ICON_SIZE = 32;

// The embedded PNG bytes of the application icon.
[[nodiscard]] std::span<const std::uint8_t> application_icon_png();

// Decodes PNG bytes into a `size` x `size` RGBA image.
[[nodiscard]] std::expected<RgbaIcon, std::string> decode_icon(std::span<const std::uint8_t> png,
                                                               std::uint32_t size);

}  // namespace orvex::config
