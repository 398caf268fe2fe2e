/*
 * Builds the set of command keys that a test can compare with the rights the shell works out.
 * Commands are listed by plugin, and a small helper joins both parts into one key. The set is
 * returned by value, so a caller may change its copy without affecting another test.
 */
#pragma once
// The 96 plugin commands the main window's packaged page may send, written out by hand from the
// window's intended rights rather than derived from the manifests, so a slip in either shows up.

#include <initializer_list>
#include <set>
#include <string>
#include <string_view>

namespace orvex::testing {

// clang-format off
inline std::set<std::string> expected_allowed_keys() {
    std::set<std::string> keys;
    // Joins plugin and command into one key: event and emit give plugin:event|emit. Repeated calls
    // for a plugin add to what is there. The set drops duplicates silently, so a command listed
    // twice under one plugin would bring the size below the expected 96.
    auto add = [&](std::string_view plugin, std::initializer_list<std::string_view> commands) {
        for (auto command : commands)
            keys.insert("plugin:" + std::string(plugin) + "|" + std::string(command));
    };
    add("app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                "supports_multiple_windows", "version", "shell_version"});
    add("event", {"emit", "emit_to", "listen", "unlisten"});
    add("image", {"from_bytes", "from_path", "new", "rgba", "size"});
    add("menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items",
                 "new", "popup", "prepend", "remove", "remove_at", "set_accelerator",
                 "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
                 "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                 "set_text", "text"});
    add("path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                 "resolve_directory"});
    add("resources", {"close"});
    add("tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                 "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                 "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"});
    add("webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position",
                    "webview_size"});
    add("window", {"activity_name", "available_monitors", "current_monitor", "cursor_position",
                   "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
                   "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
                   "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
                   "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                   "outer_position", "outer_size", "primary_monitor", "scale_factor",
                   "scene_identifier", "theme", "title"});
    // Kept apart from the other window commands: these are the four that the shell window test
    // grants by name, as in core:window:allow-close, in addition to core:default.
    add("window", {"close", "minimize", "start_dragging", "toggle_maximize"});
    return keys;
}
// clang-format on

}  // namespace orvex::testing
