#pragma once
// One strict UTF-8 reader for every layer that has to tell well-formed text from bytes.

#include <cstddef>
#include <string_view>

namespace orvex::platform {

// Length of the UTF-8 sequence at the start of `text` with its code point in `c`, or 0 when
// the bytes there are not UTF-8: overlong forms, surrogates and values above U+10FFFF included.
[[nodiscard]] inline std::size_t utf8_sequence(std::string_view text, char32_t& c) {
    if (text.empty()) return 0;
    const auto b0 = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    if (b0 < 0x80) {
        c = b0;
        return 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        c = b0 & 0x1F;
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        c = b0 & 0x0F;
        length = 3;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        c = b0 & 0x07;
        length = 4;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(text[k]);
        if ((b & 0xC0) != 0x80) return 0;
        c = (c << 6) | (b & 0x3F);
    }
    if ((length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
        (c >= 0xD800 && c <= 0xDFFF)) {
        return 0;
    }
    return length;
}

}  // namespace orvex::platform
