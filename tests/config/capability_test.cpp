#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvex/config/app_config.hpp"

namespace orvex::config {
namespace {

using shell::ExecutionContext;

// clang-format off
// Written out by hand from the window's intended rights, not derived from the manifests, so a
// slip in either shows up here.
std::vector<std::string> expected_allowed_keys() {
    std::vector<std::string> keys;
    auto add = [&](std::string_view plugin, std::initializer_list<std::string_view> commands) {
        for (auto command : commands) {
            keys.push_back("plugin:" + std::string(plugin) + "|" + std::string(command));
        }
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
    add("window", {"close", "minimize", "start_dragging", "toggle_maximize"});
    std::sort(keys.begin(), keys.end());
    return keys;
}
// clang-format on

shell::ResolvedAccess resolved() {
    auto access = shell::resolve_capability(desktop_capability());
    EXPECT_TRUE(access.has_value()) << access.error();
    return access.value_or(shell::ResolvedAccess{});
}

TEST(DesktopCapability, ResolvesToExactlyTheGrantedKeys) {
    shell::ResolvedAccess access = resolved();
    std::vector<std::string> keys;
    for (const auto& [key, entries] : access.allowed) {
        keys.push_back(key);
        ASSERT_EQ(entries.size(), 1u) << key;
        EXPECT_EQ(entries[0].context, ExecutionContext::Local) << key;
        EXPECT_EQ(entries[0].windows, std::vector<std::string>{"main"}) << key;
        EXPECT_TRUE(entries[0].webviews.empty()) << key;
    }
    EXPECT_EQ(keys, expected_allowed_keys());
    EXPECT_EQ(keys.size(), 96u);
    EXPECT_TRUE(access.denied.empty());
}

struct AccessCase {
    std::string key;
    ExecutionContext context;
    std::string window;
    bool allowed;
};

TEST(DesktopCapability, GrantsOnlyTheTableForThePackagedPageOfMain) {
    shell::ResolvedAccess access = resolved();
    // clang-format off
    std::vector<AccessCase> cases = {
        {"plugin:window|minimize", ExecutionContext::Local, "main", true},
        {"plugin:window|toggle_maximize", ExecutionContext::Local, "main", true},
        {"plugin:window|close", ExecutionContext::Local, "main", true},
        {"plugin:window|is_maximized", ExecutionContext::Local, "main", true},
        {"plugin:window|start_dragging", ExecutionContext::Local, "main", true},
        {"plugin:window|internal_toggle_maximize", ExecutionContext::Local, "main", true},
        {"plugin:event|listen", ExecutionContext::Local, "main", true},
        {"plugin:event|unlisten", ExecutionContext::Local, "main", true},
        // Separate maximize, restore, resizing and hiding are not granted.
        {"plugin:window|maximize", ExecutionContext::Local, "main", false},
        {"plugin:window|unmaximize", ExecutionContext::Local, "main", false},
        {"plugin:window|set_size", ExecutionContext::Local, "main", false},
        {"plugin:window|hide", ExecutionContext::Local, "main", false},
        {"plugin:webview|create_webview", ExecutionContext::Local, "main", false},
        {"plugin:app|exit", ExecutionContext::Local, "main", false},
        // The page reaches the update only through its native command.
        {"plugin:updater|check", ExecutionContext::Local, "main", false},
        {"plugin:updater|download_and_install", ExecutionContext::Local, "main", false},
        {"plugin:nothing|here", ExecutionContext::Local, "main", false},
        {"plugin:window|", ExecutionContext::Local, "main", false},
        // Keys match exactly.
        {"plugin:window|Minimize", ExecutionContext::Local, "main", false},
        {"plugin:window|minimize ", ExecutionContext::Local, "main", false},
        {"plugin:core:window|minimize", ExecutionContext::Local, "main", false},
        // Only the window "main", and only the packaged page.
        {"plugin:window|minimize", ExecutionContext::Local, "other", false},
        {"plugin:window|minimize", ExecutionContext::Local, "main2", false},
        {"plugin:window|minimize", ExecutionContext::Local, "", false},
        {"plugin:window|minimize", ExecutionContext::Remote, "main", false},
        {"plugin:event|listen", ExecutionContext::Remote, "main", false},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto refusal = shell::check_plugin_command(access, c.key, c.context, c.window);
        if (c.allowed) {
            EXPECT_FALSE(refusal.has_value()) << c.key << " from \"" << c.window << "\"";
        } else {
            ASSERT_TRUE(refusal.has_value()) << c.key << " from \"" << c.window << "\"";
            EXPECT_EQ(*refusal, "Command " + c.key + " not allowed by ACL");
        }
    }
}

}  // namespace
}  // namespace orvex::config
