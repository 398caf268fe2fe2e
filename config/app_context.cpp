#include "orvex/config/app_context.hpp"

#include "orvex/config/app_config.hpp"
#include "orvex/config/window_icon.hpp"

namespace orvex::config {

std::expected<shell::ApplicationContext, std::string> build_app_context(
    shell::PackagedAssets assets) {
    shell::ApplicationContext context;
    context.product_name = std::string(PRODUCT_NAME);
    context.version = std::string(VERSION);
    context.identifier = std::string(IDENTIFIER);
    context.windows.push_back(main_window());
    context.content_security_policy = std::string(CONTENT_SECURITY_POLICY);
    context.capabilities.push_back(desktop_capability());
    context.plugin_settings = nlohmann::ordered_json::object();
    context.plugin_settings["updater"] = updater_section();
    context.assets = assets;

    // A missing or unreadable icon is no failure: the window then keeps the system's icon.
    if (auto icon = decode_icon(application_icon_png(), DEFAULT_ICON_SIZE)) {
        context.default_window_icon =
            shell::WindowIcon{std::move(icon->rgba), icon->width, icon->height};
    }

    if (auto package = package_info(); !package) return std::unexpected(package.error());
    // The capability is resolved here once so a broken one stops the start before any window.
    for (const auto& capability : context.capabilities) {
        if (auto resolved = shell::resolve_capability(capability); !resolved) {
            return std::unexpected("capability \"" + capability.identifier +
                                   "\" does not resolve: " + resolved.error());
        }
    }
    return context;
}

}  // namespace orvex::config
