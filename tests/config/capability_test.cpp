/*
 * Resolves the desktop capability into an access table and checks it from two sides. One test
 * compares the complete set of granted keys, with the window and context of each grant; the other
 * sends single commands through the access check and looks at the refusal. Both get their table
 * from the same helper, which reports a failed resolution itself.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "orvex/config/app_config.hpp"
#include "tests/support/allowed_keys.hpp"

namespace orvex::config {
namespace {

using shell::ExecutionContext;

// A fatal gtest assertion needs a function returning void, so a failed resolution is only recorded
// here. The caller then goes on with an empty table, in which the key comparison finds no grants.
shell::ResolvedAccess resolved() {
    auto access = shell::resolve_capability(desktop_capability());
    EXPECT_TRUE(access.has_value()) << access.error().text;
    return access.value_or(shell::ResolvedAccess{});
}

TEST(DesktopCapability, ResolvesToExactlyTheGrantedKeys) {
    shell::ResolvedAccess access = resolved();
    // A set makes the comparison independent of the order in which the table lists its keys.
    std::set<std::string> keys;
    for (const auto& [key, entries] : access.allowed) {
        keys.insert(key);
        // Fatal, because the next lines index entry 0. A second entry for a key would widen its
        // grant to another window or context.
        ASSERT_EQ(entries.size(), 1u) << key;
        EXPECT_EQ(entries[0].context, ExecutionContext::Local) << key;
        EXPECT_EQ(entries[0].windows, std::vector<std::string>{"main"}) << key;
        EXPECT_TRUE(entries[0].webviews.empty()) << key;
    }
    EXPECT_EQ(keys, orvex::testing::expected_allowed_keys());
    // Pins the number apart from the shared list: if the capability and that list both gained a
    // key, the comparison above would still pass and this line would fail.
    EXPECT_EQ(keys.size(), 96u);
    EXPECT_TRUE(access.denied.empty());
}

// One question to the access check: may this window, in this context, call this key?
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
        // The check returns the refusal text, so an empty optional means the command is allowed.
        auto refusal = shell::check_plugin_command(access, c.key, c.context, c.window);
        if (c.allowed) {
            EXPECT_FALSE(refusal.has_value()) << c.key << " from \"" << c.window << "\"";
        } else {
            ASSERT_TRUE(refusal.has_value()) << c.key << " from \"" << c.window << "\"";
            // The text names the command but not the window or context: minimize from "other"
            // gives "Command plugin:window|minimize not allowed by ACL".
            EXPECT_EQ(*refusal, "Command " + c.key + " not allowed by ACL");
        }
    }
}

}  // namespace
}  // namespace orvex::config
