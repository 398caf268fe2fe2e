// The release manifest: strict JSON reading, the manifest's fields and the update decision.
#pragma once

#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "updates/semver.hpp"

namespace orvex::updates {

inline constexpr int MAX_JSON_DEPTH = 127;

// One JSON value, at most MAX_JSON_DEPTH levels of arrays and objects, only JSON
// whitespace after it. The error text is the parser's; callers add their own wording.
[[nodiscard]] platform::Result<nlohmann::json> parse_json_strict(std::string_view body);

struct PlatformEntry {
    std::string url;
    std::string signature;
};

struct ReleaseManifest {
    SemVer version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::optional<std::map<std::string, PlatformEntry>> platforms;
    std::optional<std::string> url;
    std::optional<std::string> signature;
};

// Reads the fields in the byte order of the keys, so the first faulty one is reported,
// then checks "pub_date".
[[nodiscard]] platform::Result<ReleaseManifest> read_manifest(const nlohmann::json& value);
// The flat layout's required fields.
[[nodiscard]] platform::Result<void> check_manifest(const ReleaseManifest& manifest);

struct Decision {
    std::string version;  // the manifest's version written again
    std::string url;
    std::string signature;
};
// nullopt: not newer than `running`.
[[nodiscard]] platform::Result<std::optional<Decision>> decide(const ReleaseManifest& manifest,
                                                               const SemVer& running,
                                                               const std::string& platform_key);

// Absolute URL through libcurl's parser; gives the address as parsed or the parser's text.
[[nodiscard]] platform::Result<std::string> parse_absolute_url(std::string_view text);

}  // namespace orvex::updates
