// minisign decoder: the input is tried as the Base64 text and as the decoded file itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updates/base64.hpp"
#include "updates/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvex::updates;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string encoded = base64_encode(data, size);
    for (std::string_view input : {text, std::string_view(encoded)}) {
        auto key = decode_public_key(input);
        auto sig = decode_signature(input);
        if (key && sig) {
            // Decoding is only half; the verification must refuse forged bytes cleanly.
            (void)verify_signature(*key, *sig, {data, size});
        }
        if (sig) (void)check_signed_version(sig->trusted_comment, "0.1.3", true);
    }
    return 0;
}
