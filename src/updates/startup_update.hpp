#pragma once
// The start-up update run: skip rules, the marker next to the executable, the check, the
// download with its verification, two status texts, the installer start and the exit request.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/system.hpp"
#include "updates/app_handle.hpp"
#include "updates/staging.hpp"  // INSTALLER_MAX_AGE and the staging steps

namespace orvex::updates {

inline constexpr std::string_view SKIP_STARTUP_UPDATE_FLAG = "--skip-startup-update";
inline constexpr std::string_view INSTALLED_MARKER = "orvex-hub-installed.ini";
inline constexpr std::chrono::milliseconds UPDATE_CHECK_TIMEOUT = std::chrono::seconds(8);
inline constexpr std::chrono::milliseconds UPDATE_DOWNLOAD_TIMEOUT = std::chrono::seconds(180);

// true: an installer was started and the exit with code 0 requested. false: nothing to do.
// Otherwise the failure's display text. Blocks the calling worker through the check and the
// download.
[[nodiscard]] platform::Result<bool> run_startup_update(AppHandle& app,
                                                        UpdateStatusChannel& status);

// Writes the installer into the application's updates folder (after removing day-old files
// there) and starts it for `executable_folder` without waiting for it.
[[nodiscard]] platform::Result<void> launch_update_installer(
    const AppHandle& app, const std::filesystem::path& executable_folder,
    std::span<const std::uint8_t> installer);

}  // namespace orvex::updates
