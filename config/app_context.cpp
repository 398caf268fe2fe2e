#include "orvex/config/app_context.hpp"

#include "orvex/config/app_config.hpp"
#include "orvex/config/window_icon.hpp"

namespace orvex::config {

platform::Result<shell::ApplicationContext> build_app_context(shell::PackagedAssets assets) {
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

    ORVEX_TRY(package_info());
    // Resolved here, once, so a broken capability stops the start before any window; the shell
    // takes the table as it is.
    context.access = ORVEX_TRY(shell::resolve_capabilities(context.capabilities));
    return context;
}

}  // namespace orvex::config
