// Base64 decoder: whatever decodes is canonical, so encoding it again gives the input back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updates/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvex::updates;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto decoded = base64_decode(text);
    if (decoded) {
        // Catches a lenient decoder: "QR==" read loosely gives "A", which encodes as "QQ==" and
        // would trap.
        if (base64_encode(decoded->data(), decoded->size()) != text) __builtin_trap();
    } else if (decoded.error().text.empty()) {
        __builtin_trap();
    }
    const std::string encoded = base64_encode(data, size);
    auto back = base64_decode(encoded);
    // The sizes are compared first because std::equal reads back->size() bytes from data and would
    // run past a shorter input.
    if (!back || back->size() != size || !std::equal(back->begin(), back->end(), data))
        __builtin_trap();
    (void)is_utf8(text);
    return 0;
}
