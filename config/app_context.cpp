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

    auto icon = application_icon();
    context.default_window_icon = shell::WindowIcon{std::move(icon.rgba), icon.width, icon.height};

    if (auto package = package_info(); !package) return std::unexpected(package.error());
    // Resolved here, once, so a broken capability stops the start before any window; the shell
    // takes the table as it is.
    auto access = shell::resolve_capabilities(context.capabilities);
    if (!access) return std::unexpected(std::move(access.error()));
    context.access = std::move(*access);
    return context;
}

}  // namespace orvex::config
