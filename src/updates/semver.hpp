// Semantic versions (MAJOR.MINOR.PATCH[-pre][+build]) and the order the updater ranks them by.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace orvex::updates {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;    // empty: none
    std::string build;  // empty: none
};

// Strict reading: no spaces, no leading "v", nothing before or after.
[[nodiscard]] platform::Result<SemVer> parse_semver(std::string_view text);
// Removes every leading lower-case "v", then reads strictly.
[[nodiscard]] platform::Result<SemVer> parse_semver_v(std::string_view text);
[[nodiscard]] std::string to_string(const SemVer& version);

// Numbers, then pre-release precedence, then build metadata (which counts here:
// none ranks below any).
[[nodiscard]] std::strong_ordering compare(const SemVer& a, const SemVer& b);
// All five parts the same, build metadata included.
[[nodiscard]] bool same_version(const SemVer& a, const SemVer& b);

}  // namespace orvex::updates
