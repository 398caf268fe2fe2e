#include "orvex/config/capability.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvex::config {
namespace {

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

ResolvedAccess resolved() {
    auto access = resolve_capability(desktop_capability(), shell_manifests());
    EXPECT_TRUE(access.has_value()) << access.error();
    return access.value_or(ResolvedAccess{});
}

TEST(DesktopCapability, ResolvesToExactlyTheGrantedKeys) {
    ResolvedAccess access = resolved();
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

TEST(DesktopCapability, ManifestsHoldAnAllowAndDenyPermissionPerCommand) {
    Manifests manifests = shell_manifests();
    std::size_t permissions = 0;
    for (const auto& [key, manifest] : manifests) {
        permissions += manifest.permissions.size();
        for (const auto& [identifier, permission] : manifest.permissions) {
            EXPECT_EQ(identifier, permission.identifier);
            EXPECT_EQ(permission.allowed_commands.size() + permission.denied_commands.size(), 1u)
                << key << ":" << identifier;
            if (identifier.starts_with("deny-")) {
                std::string allow = "allow-" + identifier.substr(5);
                EXPECT_TRUE(manifest.permissions.contains(allow)) << key << ":" << identifier;
            }
        }
    }
    EXPECT_EQ(manifests.size(), 11u);
    EXPECT_EQ(permissions, 338u);
    // "emit_to" is written with a hyphen in its permission names.
    const auto& event = manifests.at("core:event").permissions;
    ASSERT_TRUE(event.contains("allow-emit-to"));
    EXPECT_EQ(event.at("allow-emit-to").allowed_commands, std::vector<std::string>{"emit_to"});
    EXPECT_EQ(event.at("deny-emit-to").denied_commands, std::vector<std::string>{"emit_to"});
}

struct AccessCase {
    std::string key;
    ExecutionContext context;
    std::string window;
    bool allowed;
};

TEST(AccessCheck, GrantsOnlyTheTableForThePackagedPageOfMain) {
    ResolvedAccess access = resolved();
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
        {"", ExecutionContext::Local, "main", false},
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
    for (const auto& c : cases) {
        EXPECT_EQ(access_allowed(access, c.key, c.context, c.window), c.allowed)
            << c.key << " from window \"" << c.window << "\"";
    }
}

TEST(AccessCheck, ADenialWinsOverAGrant) {
    Capability capability = desktop_capability();
    capability.permissions.push_back("core:window:deny-minimize");
    auto access = resolve_capability(capability, shell_manifests());
    ASSERT_TRUE(access.has_value()) << access.error();
    EXPECT_FALSE(access_allowed(*access, "plugin:window|minimize", ExecutionContext::Local, "main"));
    EXPECT_TRUE(access_allowed(*access, "plugin:window|close", ExecutionContext::Local, "main"));
}

TEST(ResolveCapability, RefusesReferencesThatNameNothing) {
    struct Case {
        std::string reference;
        std::string error;
    };
    std::vector<Case> cases = {
        {"core:window:allow-fly", "unknown permission \"core:window:allow-fly\""},
        {"core:sound:default", "unknown permission manifest \"core:sound\""},
        {"allow-close", "permission \"allow-close\" names no manifest"},
        {"updater:allow-nothing", "unknown permission \"updater:allow-nothing\""},
    };
    for (const auto& c : cases) {
        Capability capability = desktop_capability();
        capability.permissions = {c.reference};
        auto access = resolve_capability(capability, shell_manifests());
        ASSERT_FALSE(access.has_value()) << c.reference;
        EXPECT_EQ(access.error(), c.error);
    }
}

TEST(LabelPattern, MatchesGlobsOverWholeLabels) {
    struct Case {
        std::string pattern, label;
        bool matches;
    };
    std::vector<Case> cases = {
        {"main", "main", true},      {"main", "Main", false},   {"main", "main2", false},
        {"main", "mai", false},      {"main", "", false},       {"*", "", true},
        {"*", "anything", true},     {"ma*", "main", true},     {"*in", "main", true},
        {"m*n", "main", true},       {"m*n", "mains", false},   {"m?in", "main", true},
        {"m?in", "min", false},      {"*a*b", "xaxxb", true},   {"*a*b", "xaxxbc", false},
        {"a**b", "ab", true},        {"", "", true},            {"", "main", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(label_matches(c.pattern, c.label), c.matches)
            << "\"" << c.pattern << "\" against \"" << c.label << "\"";
    }
}

}  // namespace
}  // namespace orvex::config
