// Standard-alphabet Base64 with required "=" padding and zero trailing bits, and a UTF-8 check.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace orvex::updates {

[[nodiscard]] platform::Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);
[[nodiscard]] std::string base64_encode(const std::uint8_t* data, std::size_t size);
[[nodiscard]] inline std::string base64_encode(std::string_view text) {
    return base64_encode(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}
// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
[[nodiscard]] bool is_utf8(std::string_view bytes);

}  // namespace orvex::updates
