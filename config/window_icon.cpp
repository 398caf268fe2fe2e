/*
 * Gives access to the PNG linked into the executable and decodes PNG bytes into a square, tightly
 * packed RGBA image with GdkPixbuf. In decode_icon the data goes through the loader, gains an
 * alpha channel, is scaled if needed and is then copied row by row. A failing step returns a text
 * at once, and the smart pointers release whatever was created up to then.
 */
#include "orvex/config/window_icon.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>

// The array is declared without a bound, so its length has to come from the separate size symbol.
// C linkage keeps both names unmangled for the linker.
extern "C" const unsigned char orvex_application_icon_png[];
extern "C" const unsigned long orvex_application_icon_png_size;

namespace orvex::config {

namespace {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

}  // namespace

std::span<const std::uint8_t> application_icon_png() {
    return {orvex_application_icon_png, orvex_application_icon_png_size};
}

std::expected<RgbaIcon, std::string> decode_icon(std::span<const std::uint8_t> png,
                                                 std::uint32_t size) {
    // A size of zero would give an empty image, so it falls back to 32.
    if (size < 1) size = DEFAULT_ICON_SIZE;
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) return std::unexpected("the PNG image loader is not available");
    GError* raw_error = nullptr;
    bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &raw_error);
    // A loader must be closed before its last reference goes, even after a failed write. In that
    // case raw_error may already be set, and GLib does not allow a second error to be stored over
    // it, hence the null pointer.
    bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &raw_error : nullptr);
    std::unique_ptr<GError, GErrorFree> error(raw_error);
    if (!written || !closed) {
        return std::unexpected(error ? std::string(error->message)
                                     : "the icon could not be decoded");
    }
    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
    if (!decoded) return std::unexpected("the icon could not be decoded");

    // The row copy below relies on four bytes per pixel, which this ensures for images without
    // alpha. FALSE means that no colour is turned transparent.
    GObjectPtr<GdkPixbuf> with_alpha(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
    if (!with_alpha) return std::unexpected("the icon could not be converted to RGBA");
    // An image that already has the right size is shared by taking another reference, because both
    // smart pointers will release one. Otherwise it is stretched to the square, whatever its
    // proportions.
    GObjectPtr<GdkPixbuf> scaled(
        gdk_pixbuf_get_width(with_alpha.get()) == static_cast<int>(size) &&
                gdk_pixbuf_get_height(with_alpha.get()) == static_cast<int>(size)
            ? static_cast<GdkPixbuf*>(g_object_ref(with_alpha.get()))
            : gdk_pixbuf_scale_simple(with_alpha.get(), static_cast<int>(size),
                                      static_cast<int>(size), GDK_INTERP_BILINEAR));
    if (!scaled) return std::unexpected("the icon could not be scaled");

    RgbaIcon icon;
    icon.width = size;
    icon.height = size;
    icon.rgba.resize(static_cast<std::size_t>(size) * size * 4);
    const guchar* pixels = gdk_pixbuf_read_pixels(scaled.get());
    int stride = gdk_pixbuf_get_rowstride(scaled.get());
    for (std::uint32_t row = 0; row < size; ++row) {
        // Rows in a pixbuf may be padded, so the source advances by the stride and the target by
        // size * 4. At size 32, row 2 is written from byte 256 on.
        const guchar* source = pixels + static_cast<std::size_t>(row) * stride;
        std::copy(source, source + size * 4,
                  icon.rgba.begin() + static_cast<std::ptrdiff_t>(row) * size * 4);
    }
    return icon;
}

}  // namespace orvex::config
