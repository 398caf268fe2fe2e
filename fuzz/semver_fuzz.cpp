// Version reader and order: the input is split at its first NUL into two version texts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updates/semver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvex::updates;
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = all.find('\0');
    const std::string_view first = all.substr(0, cut);
    const std::string_view second =
        cut == std::string_view::npos ? std::string_view{} : all.substr(cut + 1);
    auto a = parse_semver_v(first);
    auto b = parse_semver_v(second);
    if (a) {
        // Written again, it reads back as the same version.
        auto again = parse_semver(to_string(*a));
        if (!again || !same_version(*again, *a) || compare(*again, *a) != 0) __builtin_trap();
    }
    if (a && b) {
        const auto ab = compare(*a, *b), ba = compare(*b, *a);
        if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) __builtin_trap();
        if ((ab == 0) != same_version(*a, *b)) __builtin_trap();
    }
    return 0;
}
