// Release manifest reader: any body must end in a decision or a failure text, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updates/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvex::updates;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto json = parse_json_strict(body);
    if (!json) return 0;
    auto manifest = read_manifest(*json);
    if (!manifest) {
        if (manifest.error().text.empty()) __builtin_trap();  // every refusal has words
        return 0;
    }
    if (!check_manifest(*manifest)) return 0;
    static const SemVer running = *parse_semver("0.1.2");
    auto decision = decide(*manifest, running, "linux-x86_64");
    if (decision && *decision) {
        // An offered release ranks above the running one and its version text reads back.
        auto again = parse_semver((*decision)->version);
        if (!again || compare(*again, running) != std::strong_ordering::greater) __builtin_trap();
    }
    return 0;
}
