#pragma once
// Scripts the shell puts into every page before the page's own scripts run.

#include <string_view>

namespace orvex::shell::detail {

// Defines the frozen `window.__ORVEX_SHELL__` (invoke, channel, dropChannel).
extern const std::string_view BRIDGE_SCRIPT;

// Turns primary-button presses on marked drag regions into window commands.
extern const std::string_view DRAG_REGION_SCRIPT;

// The function body that delivers one channel message; arguments "id" and "message" (the
// message as JSON text). Answers whether the page still knew the channel.
extern const std::string_view DELIVER_FUNCTION;

}  // namespace orvex::shell::detail
