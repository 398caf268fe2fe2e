/*
 * Recognises the log categories that belong to the bridge.
 */
#include "shell/core/log_filter.hpp"

namespace orvex::shell::detail {

namespace {

// Matches whole dotted parts: "qt.webchannel.x" is under "qt.webchannel", "qt.webchannels" is not.
bool is_or_under(std::string_view name, std::string_view category) {
    return name.starts_with(category) &&
           (name.size() == category.size() || name[category.size()] == '.');
}

}  // namespace

bool is_bridge_log_category(std::string_view name) {
    return is_or_under(name, "qt.webchannel") ||
           is_or_under(name, "qt.webengine.webchanneltransport");
}

}  // namespace orvex::shell::detail
