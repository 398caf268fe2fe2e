#pragma once
// The updater facility as the shell's plugin "updater": at the application's set-up it reads
// the configuration's "updater" section, so every updater built later carries the configured
// endpoints and key and the running version.

#include <expected>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "orvex/shell/app.hpp"
#include "updates/updater.hpp"

namespace orvex::program {

inline constexpr std::string_view UPDATER_PLUGIN_NAME = "updater";

// The system and processor names an update manifest keys its platforms by.
[[nodiscard]] std::string_view update_target();
[[nodiscard]] std::string_view update_arch();

// Reads the section {"endpoints": [...], "pubkey": "...", "requireSignedVersion": bool} and
// refuses an endpoint that is not https with the updater's own text.
[[nodiscard]] platform::Result<updates::UpdaterConfig> updater_config_from_settings(
    const nlohmann::ordered_json& settings, std::string_view current_version);

class UpdaterPlugin final : public shell::Plugin {
  public:
    [[nodiscard]] std::string name() const override { return std::string(UPDATER_PLUGIN_NAME); }
    [[nodiscard]] platform::Result<void> setup(const shell::AppHandle& app,
                                               const nlohmann::ordered_json& settings) override;

    // The configuration the set-up read; none before the set-up ran.
    [[nodiscard]] std::optional<updates::UpdaterConfig> config() const;

  private:
    mutable std::mutex mutex_;
    std::optional<updates::UpdaterConfig> config_;
};

}  // namespace orvex::program
