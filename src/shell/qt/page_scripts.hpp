#pragma once
// Scripts the shell puts into the packaged page's main frame before the page's own scripts run.
//
// The page's world gets the frozen `window.__ORVEX_SHELL__` and the drag regions; it has no
// way to the native side of its own. A second world, which page scripts cannot reach, holds
// the web channel: it hands each call on together with its own document's origin and id, and
// gives the page only the answers meant for that document.

#include <string_view>

namespace orvex::shell::detail {

// The two worlds meet through events on `document` ("orvex-shell-call", "orvex-shell-answer")
// whose detail is one JSON text each.

// The page's world: defines `window.__ORVEX_SHELL__` (invoke, channel, dropChannel).
extern const std::string_view BRIDGE_SCRIPT;

// The page's world: turns primary-button presses on marked drag regions into window commands.
extern const std::string_view DRAG_REGION_SCRIPT;

// The shell's own world, after the web channel's client script: links the page to the native
// object "orvex".
extern const std::string_view CHANNEL_SCRIPT;

}  // namespace orvex::shell::detail
