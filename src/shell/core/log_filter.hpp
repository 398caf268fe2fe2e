#pragma once
// The toolkit's log categories that would print the bridge's messages, tokens among them, when
// switched on from outside (QT_LOGGING_RULES, a qtlogging.ini). The shell keeps them off.

#include <string_view>

namespace orvex::shell::detail {

// The web channel's categories and the engine's transport under it, with their subcategories.
[[nodiscard]] bool is_bridge_log_category(std::string_view name);

}  // namespace orvex::shell::detail
