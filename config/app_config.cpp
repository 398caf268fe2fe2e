/*
 * Builds the window, capability, package and updater values that the application context is
 * assembled from. Each builder returns a fresh object made from build-time constants, and no state
 * is shared between calls. Only package_info can fail, when VERSION does not parse as a semantic
 * version.
 */
#include "orvex/config/app_config.hpp"

namespace orvex::config {

shell::WindowConfig main_window() {
    shell::WindowConfig window;
    window.label = "main";
    window.url = "index.html";
    window.title = std::string(PRODUCT_NAME);
    window.width = 1200;
    window.height = 800;
    window.min_width = 920;
    window.min_height = 620;
    window.decorations = false;
    window.resizable = true;
    return window;
}

// The window pattern "main" has to match the label set in main_window; if one is renamed alone,
// these permissions no longer reach the window.
shell::Capability desktop_capability() {
    return shell::Capability{
        .identifier = "desktop",
        .description = "",
        .context = shell::ExecutionContext::Local,
        .windows = {"main"},
        .webviews = {},
        .permissions = {"core:default", "core:window:allow-close", "core:window:allow-minimize",
                        "core:window:allow-start-dragging", "core:window:allow-toggle-maximize"},
    };
}

platform::Result<PackageInfo> package_info() {
    auto version = updates::parse_semver(VERSION);
    if (!version)
        return platform::fail(platform::ErrorKind::InvalidInput,
                              "invalid package version \"" + std::string(VERSION) + "\"");
    return PackageInfo{
        .name = std::string(PRODUCT_NAME),
        .version = *version,
        .authors = "",
        .description = "",
        .package_name = std::string(PACKAGE_NAME),
    };
}

std::string_view update_endpoint() { return ORVEX_UPDATE_ENDPOINT; }
std::string_view update_pubkey() { return ORVEX_UPDATE_PUBKEY; }

nlohmann::ordered_json updater_section() {
    nlohmann::ordered_json section = nlohmann::ordered_json::object();
    // A list with a single entry, since the setting is plural even though the build fixes one
    // endpoint.
    section["endpoints"] = nlohmann::ordered_json::array({std::string(update_endpoint())});
    section["pubkey"] = std::string(update_pubkey());
    section["requireSignedVersion"] = true;
    return section;
}

}  // namespace orvex::config
