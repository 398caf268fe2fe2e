/*
 * Adapts the shell's application handle and channel to the interfaces that the start-up update
 * works with. The updater settings are copied once, at construction.
 */
#include "main/shell_app_handle.hpp"

#include "main/updater_plugin.hpp"

namespace orvex::program {

ShellAppHandle::ShellAppHandle(shell::AppHandle app) : app_(std::move(app)) {
    // Without the plugin, or before its set-up stored anything, config_ keeps its default value.
    if (auto plugin = app_.plugin_as<UpdaterPlugin>(UPDATER_PLUGIN_NAME)) {
        if (auto config = plugin->config()) config_ = std::move(*config);
    }
}

std::string ShellAppHandle::identifier() const {
    const shell::ApplicationContext* context = app_.context();
    return context ? context->identifier : std::string();
}

void ShellAppHandle::request_exit(int code) { app_.exit(code); }

bool ShellStatusChannel::send(const std::string& json_text) {
    nlohmann::json message = nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
    // With exceptions off, malformed text parses to a discarded value, which must not be sent.
    if (message.is_discarded()) return false;
    return channel_.send(message).has_value();
}

}  // namespace orvex::program
