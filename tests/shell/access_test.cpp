// The access rules: the program's capability resolved against the shell's manifests, and the
// check of plugin commands.

#include "orvex/shell/access.hpp"

#include <gtest/gtest.h>

#include <set>

#include "tests/support/allowed_keys.hpp"

namespace shell = orvex::shell;

namespace {

// Built afresh on each call, so a test can append permissions to its copy without affecting the
// others.
shell::Capability desktop() {
    return {"desktop",
            "",
            shell::ExecutionContext::Local,
            {"main"},
            {},
            {"core:default", "core:window:allow-close", "core:window:allow-minimize",
             "core:window:allow-start-dragging", "core:window:allow-toggle-maximize"}};
}

// Resolved once, on first use, and then shared read-only by the tests that need the unmodified
// capability. The result is dereferenced unchecked, so desktop() has to resolve against the
// built-in manifests.
const shell::ResolvedAccess& resolved() {
    static const shell::ResolvedAccess access = *shell::resolve_capability(desktop());
    return access;
}

}  // namespace

TEST(Manifests, HoldTheShellsVocabulary) {
    const auto& manifests = shell::builtin_manifests();
    // The exact totals make any manifest or permission added or dropped show up here, even when no
    // other test names it.
    EXPECT_EQ(manifests.size(), 11u);
    std::size_t permissions = 0;
    for (const auto& [key, manifest] : manifests) permissions += manifest.permissions.size();
    EXPECT_EQ(permissions, 338u);
    const auto& window = manifests.at("core:window");
    // Permission names use hyphens and commands use underscores: allow-toggle-maximize grants
    // toggle_maximize.
    EXPECT_EQ(window.permissions.at("allow-toggle-maximize").allowed_commands,
              std::vector<std::string>{"toggle_maximize"});
    EXPECT_EQ(window.permissions.at("deny-set-size").denied_commands,
              std::vector<std::string>{"set_size"});
    EXPECT_TRUE(manifests.at("core").permissions.empty());
}

TEST(DesktopCapability, ResolvesToTheAllowedTable) {
    std::set<std::string> keys;
    for (const auto& [key, entries] : resolved().allowed) {
        keys.insert(key);
        // Each key carries exactly one entry, so a grant that is listed twice or reaches a key by
        // two routes would fail here.
        ASSERT_EQ(entries.size(), 1u) << key;
        EXPECT_EQ(entries[0], (shell::AccessEntry{shell::ExecutionContext::Local, {"main"}, {}}))
            << key;
    }
    // Counted apart from the comparison below, so that an edit made to both the table and the
    // expected list is still noticed.
    EXPECT_EQ(keys.size(), 96u);
    EXPECT_EQ(keys, orvex::testing::expected_allowed_keys());
    EXPECT_TRUE(resolved().denied.empty());
}

// One call to check: the command key, where the page comes from, the window label, and whether it
// should pass.
struct CheckCase {
    const char* key;
    shell::ExecutionContext context;
    const char* window;
    bool allowed;
};

class PluginCommandCheck : public testing::TestWithParam<CheckCase> {};

TEST_P(PluginCommandCheck, AllowsOnlyGrantedKeysFromTheMainWindowsLocalPage) {
    const auto& c = GetParam();
    // The result is a refusal, so an empty value means the command may run; the sense is the
    // reverse of a plain yes or no.
    const auto refusal = shell::check_plugin_command(resolved(), c.key, c.context, c.window);
    if (c.allowed) {
        EXPECT_FALSE(refusal) << c.key;
    } else {
        ASSERT_TRUE(refusal) << c.key;
        // The text names the key only; a wrong window or a remote page gets the same message as a
        // key that was never granted.
        EXPECT_EQ(*refusal, "Command " + std::string(c.key) + " not allowed by ACL");
    }
}

constexpr auto LOCAL = shell::ExecutionContext::Local;
constexpr auto REMOTE = shell::ExecutionContext::Remote;

// The refused rows each break one condition. "Minimize" and "minimize " with a trailing space show
// that keys are compared exactly, and "main2" that a label which merely begins with main is not
// enough. The last row differs from the granted minimize row in its context alone. "load_session"
// lacks the plugin form and is refused as well.
INSTANTIATE_TEST_SUITE_P(
    Keys, PluginCommandCheck,
    testing::Values(CheckCase{"plugin:window|is_maximized", LOCAL, "main", true},
                    CheckCase{"plugin:window|minimize", LOCAL, "main", true},
                    CheckCase{"plugin:window|toggle_maximize", LOCAL, "main", true},
                    CheckCase{"plugin:window|close", LOCAL, "main", true},
                    CheckCase{"plugin:window|start_dragging", LOCAL, "main", true},
                    CheckCase{"plugin:window|internal_toggle_maximize", LOCAL, "main", true},
                    CheckCase{"plugin:event|listen", LOCAL, "main", true},
                    CheckCase{"plugin:event|unlisten", LOCAL, "main", true},
                    CheckCase{"plugin:window|maximize", LOCAL, "main", false},
                    CheckCase{"plugin:window|unmaximize", LOCAL, "main", false},
                    CheckCase{"plugin:window|set_size", LOCAL, "main", false},
                    CheckCase{"plugin:window|hide", LOCAL, "main", false},
                    CheckCase{"plugin:window|destroy", LOCAL, "main", false},
                    CheckCase{"plugin:webview|create_webview_window", LOCAL, "main", false},
                    CheckCase{"plugin:app|exit", LOCAL, "main", false},
                    CheckCase{"plugin:updater|check", LOCAL, "main", false},
                    CheckCase{"plugin:updater|download_and_install", LOCAL, "main", false},
                    CheckCase{"plugin:nothing|here", LOCAL, "main", false},
                    CheckCase{"plugin:window|Minimize", LOCAL, "main", false},
                    CheckCase{"plugin:window|minimize ", LOCAL, "main", false},
                    CheckCase{"load_session", LOCAL, "main", false},
                    CheckCase{"plugin:window|minimize", LOCAL, "other", false},
                    CheckCase{"plugin:window|minimize", LOCAL, "main2", false},
                    CheckCase{"plugin:window|minimize", REMOTE, "main", false}));

TEST(ResolveCapability, RefusesReferencesThatNameNothing) {
    // In turn: an unknown permission in a known manifest, an unknown manifest, a reference without
    // a colon, and an unknown permission of the updater.
    for (const char* reference :
         {"core:window:allow-fly", "core:nowhere:default", "nocolon", "updater:allow-everything"}) {
        auto capability = desktop();
        // The rest of the capability resolves by itself, so the failure can only come from the
        // appended reference.
        capability.permissions.push_back(reference);
        const auto access = shell::resolve_capability(capability);
        ASSERT_FALSE(access) << reference;
        EXPECT_NE(access.error().text.find(reference), std::string::npos) << access.error().text;
    }
}

TEST(ResolveCapability, DenialsWinAndSetsCannotIncludeThemselves) {
    auto capability = desktop();
    // desktop() also allows minimize, so the same command is now both granted and denied.
    capability.permissions.push_back("core:window:deny-minimize");
    const auto access = shell::resolve_capability(capability);
    ASSERT_TRUE(access);
    // True means refused here. The denial takes away minimize alone; close, granted next to it,
    // still passes.
    EXPECT_TRUE(shell::check_plugin_command(*access, "plugin:window|minimize", LOCAL, "main"));
    EXPECT_FALSE(shell::check_plugin_command(*access, "plugin:window|close", LOCAL, "main"));

    // The two default sets refer to each other, a to b and b back to a, so following them would
    // never end. Resolution has to notice the cycle and return an error.
    shell::Manifests looping;
    looping["a"].default_set = shell::PermissionSet{{"b:default"}};
    looping["b"].default_set = shell::PermissionSet{{"a:default"}};
    shell::Capability loop{"loop", "", LOCAL, {"main"}, {}, {"a:default"}};
    EXPECT_FALSE(shell::resolve_capability(loop, looping));
}

// The plain capability refuses plugin:updater|check, so the grant comes from the added permission.
// It covers that one command: install stays refused.
TEST(ResolveCapability, UpdaterGrantsReachTheUpdaterKeys) {
    auto capability = desktop();
    capability.permissions.push_back("updater:allow-check");
    const auto access = shell::resolve_capability(capability);
    ASSERT_TRUE(access);
    EXPECT_FALSE(shell::check_plugin_command(*access, "plugin:updater|check", LOCAL, "main"));
    EXPECT_TRUE(shell::check_plugin_command(*access, "plugin:updater|install", LOCAL, "main"));
}

// The pattern must cover the whole label, and case counts. "*" matches any run, even an empty one,
// while "?" needs exactly one character, so "ma?n" rejects "man". An empty pattern does not stand
// for everything: it rejects "main". In "aXbYbZc" the first star of "a*b*c" can take X and the
// second YbZ.
TEST(LabelMatches, IsAGlob) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"main", "main", true},  {"main", "main2", false}, {"main", "mai", false},
        {"main", "Main", false}, {"*", "anything", true},  {"*", "", true},
        {"m*n", "main", true},   {"m*n", "mainx", false},  {"ma?n", "main", true},
        {"ma?n", "man", false},  {"*-*", "a-b", true},     {"*-*", "ab", false},
        {"", "", true},          {"", "main", false},      {"a*b*c", "aXbYbZc", true},
    };
    for (const auto& [pattern, label, matches] : cases)
        EXPECT_EQ(shell::label_matches(pattern, label), matches) << pattern << " / " << label;
}

// Covers all three kinds from both contexts. Being local is not enough, since Other is refused
// there too, and a remote page gets nothing whatever it asks for.
TEST(PagePermission, OnlyThePackagedPageGetsCaptureAndTheDeviceList) {
    using shell::PagePermission;
    // clang-format off
    const std::tuple<PagePermission, shell::ExecutionContext, bool> cases[] = {
        {PagePermission::MediaCapture, LOCAL, true},
        {PagePermission::DeviceInfo, LOCAL, true},
        {PagePermission::Other, LOCAL, false},
        {PagePermission::MediaCapture, REMOTE, false},
        {PagePermission::DeviceInfo, REMOTE, false},
        {PagePermission::Other, REMOTE, false},
    };
    // clang-format on
    for (const auto& [kind, context, granted] : cases)
        EXPECT_EQ(shell::page_permission_granted(kind, context), granted)
            << static_cast<int>(kind) << " from " << (context == LOCAL ? "local" : "remote");
}
