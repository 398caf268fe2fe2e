#include "main/updater_plugin.hpp"

namespace orvex::program {

// Preprocessor branches choose the name, so it describes the build and not the machine it runs on;
// a 64-bit x86 Linux build gives "linux" here and "x86_64" from update_arch().
std::string_view update_target() {
#if defined(__linux__)
    return "linux";
#elif defined(_WIN32)
    return "windows";
#else
    return "unknown";
#endif
}

std::string_view update_arch() {
#if defined(__x86_64__) || defined(_M_X64)
    return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
    return "i686";
#else
    return "unknown";
#endif
}

platform::Result<updates::UpdaterConfig> updater_config_from_settings(
    const nlohmann::ordered_json& settings, std::string_view current_version) {
    const auto invalid = [](std::string_view what) {
        return platform::fail(platform::ErrorKind::InvalidInput,
                              "invalid updater settings: " + std::string(what));
    };
    if (!settings.is_object()) return invalid("expected an object");

    updates::UpdaterConfig config;
    if (auto endpoints = settings.find("endpoints"); endpoints != settings.end()) {
        if (!endpoints->is_array()) return invalid("`endpoints` must be a list");
        for (const auto& endpoint : *endpoints) {
            if (!endpoint.is_string()) return invalid("every endpoint must be a text");
            config.endpoints.push_back(endpoint.get<std::string>());
        }
    }
    // An endpoint that is not https stops the start instead of failing each update run later.
    ORVEX_TRY(updates::check_endpoints(config.endpoints));
    auto pubkey = settings.find("pubkey");
    if (pubkey == settings.end()) return invalid("missing field `pubkey`");
    if (!pubkey->is_string()) return invalid("`pubkey` must be a text");
    config.pubkey = pubkey->get<std::string>();
    if (auto rule = settings.find("requireSignedVersion"); rule != settings.end()) {
        if (!rule->is_boolean()) return invalid("`requireSignedVersion` must be true or false");
        config.require_signed_version = rule->get<bool>();
    }
    config.current_version = std::string(current_version);
    config.target = std::string(update_target());
    config.arch = std::string(update_arch());
    return config;
}

platform::Result<void> UpdaterPlugin::setup(const shell::AppHandle& app,
                                            const nlohmann::ordered_json& settings) {
    const shell::ApplicationContext* context = app.context();
    if (!context)
        return platform::fail(platform::ErrorKind::Other,
                              "the updater has no application to serve");
    updates::UpdaterConfig config =
        ORVEX_TRY(updater_config_from_settings(settings, context->version));
    std::lock_guard lock(mutex_);
    config_ = std::move(config);
    return {};
}

// Returns a copy made under the lock, so the caller can read it without holding the mutex.
std::optional<updates::UpdaterConfig> UpdaterPlugin::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

}  // namespace orvex::program
