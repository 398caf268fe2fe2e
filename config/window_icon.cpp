/*
 * Copies the icon pixels linked into the executable into a vector the caller owns.
 */
#include "orvex/config/window_icon.hpp"

extern "C" const unsigned char orvex_application_icon_rgba[];
extern "C" const unsigned int orvex_application_icon_rgba_width;
extern "C" const unsigned int orvex_application_icon_rgba_height;

namespace orvex::config {

RgbaIcon application_icon() {
    RgbaIcon icon;
    icon.width = orvex_application_icon_rgba_width;
    icon.height = orvex_application_icon_rgba_height;
    // Widening to size_t first keeps the product out of 32-bit arithmetic; 32 x 32 x 4 is 4096
    // bytes.
    icon.rgba.assign(orvex_application_icon_rgba,
                     orvex_application_icon_rgba + std::size_t{icon.width} * icon.height * 4);
    return icon;
}

}  // namespace orvex::config
