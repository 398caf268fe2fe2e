#pragma once
// The values the program fixes at build time: names, version, the one window, the content
// security policy, the capability and the updater settings. Nothing here is read from a file at run
// time.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "orvex/shell/app.hpp"
#include "platform/error.hpp"
#include "updates/semver.hpp"

namespace orvex::config {

inline constexpr std::string_view PRODUCT_NAME = "Orvex Hub 2.0";
inline constexpr std::string_view VERSION = "0.1.2";
inline constexpr std::string_view IDENTIFIER = "com.orvex.hub2";
inline constexpr std::string_view PACKAGE_NAME = "orvex-hub";

struct PackageInfo {
    std::string name;
    updates::SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;  // the executable's package name, "orvex-hub"
};

// The one window of the program. Its caption and controls are drawn by the page.
[[nodiscard]] shell::WindowConfig main_window();

// The program's one capability: the shell's core defaults and four window operations more, for
// the packaged page of the window "main".
[[nodiscard]] shell::Capability desktop_capability();

// The page's own origin is the shell's packaged-file origin; the command channel needs no
// network origin of its own beyond it. Scripts are added by the shell with the script's hash.
inline constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self'; img-src 'self' data:; media-src 'self' blob: mediastream:; "
    "worker-src 'self' blob:; connect-src 'self' ipc: orvex://localhost http://127.0.0.1:3000 "
    "ws://127.0.0.1:3000 https: wss:";

[[nodiscard]] platform::Result<PackageInfo> package_info();

// The updater settings as the configuration holds them under the plugin name "updater":
// "endpoints", "pubkey", "requireSignedVersion", in that order.
[[nodiscard]] nlohmann::ordered_json updater_section();

// The build settings behind the updater section.
[[nodiscard]] std::string_view update_endpoint();
[[nodiscard]] std::string_view update_pubkey();

}  // namespace orvex::config
