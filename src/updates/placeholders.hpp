// Completing an endpoint address: the four placeholders, typed or percent-encoded.
#pragma once

#include <string>
#include <string_view>

namespace orvex::updates {

// This build names no installer kind.
inline constexpr const char* BUNDLE_TYPE = "unknown";

struct PlaceholderValues {
    std::string current_version;  // plain text; encoded on substitution
    std::string target;
    std::string arch;
    std::string bundle_type;
};

// Control bytes, DEL, "+" and every byte above 0x7F become "%XX".
[[nodiscard]] std::string percent_encode_version(std::string_view version);
[[nodiscard]] std::string complete_endpoint(std::string_view endpoint,
                                            const PlaceholderValues& values);

}  // namespace orvex::updates
