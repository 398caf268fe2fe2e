/*
 * Builds the application context once from an empty asset record and compares its parts with the
 * expected product data, window, policy, capability, access table, updater settings and icon. The
 * access table is checked by resolving the same capability a second time and comparing the keys.
 */
#include "orvex/config/app_context.hpp"

#include <gtest/gtest.h>

#include "orvex/config/app_config.hpp"

namespace orvex::config {
namespace {

TEST(AppContext, CarriesTheWindowPolicyCapabilityUpdaterAndIcon) {
    auto context = build_app_context(shell::PackagedAssets{});
    ASSERT_TRUE(context.has_value()) << context.error().text;
    EXPECT_EQ(context->product_name, "Orvex Hub 2.0");
    EXPECT_EQ(context->version, "0.1.2");
    EXPECT_EQ(context->identifier, "com.orvex.hub2");

    // A fatal size check has to come before the index, because element 0 exists only if it passes.
    ASSERT_EQ(context->windows.size(), 1u);
    const auto& window = context->windows[0];
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.url, "index.html");
    EXPECT_EQ(window.title, "Orvex Hub 2.0");
    EXPECT_EQ(window.width, 1200);
    EXPECT_EQ(window.height, 800);
    EXPECT_EQ(window.min_width, 920);
    EXPECT_EQ(window.min_height, 620);
    EXPECT_FALSE(window.decorations);
    EXPECT_TRUE(window.resizable);

    EXPECT_EQ(context->content_security_policy, CONTENT_SECURITY_POLICY);
    ASSERT_EQ(context->capabilities.size(), 1u);
    EXPECT_EQ(context->capabilities[0].identifier, "desktop");
    // The shell takes the table resolved here and does not resolve it again.
    ASSERT_TRUE(context->access.has_value());
    const auto resolved = shell::resolve_capability(desktop_capability());
    ASSERT_TRUE(resolved.has_value()) << resolved.error().text;
    // Only the keys are compared, in the iteration order of the two tables; the entries behind
    // them are not.
    std::vector<std::string> keys, expected_keys;
    for (const auto& [key, entries] : context->access->allowed) keys.push_back(key);
    for (const auto& [key, entries] : resolved->allowed) expected_keys.push_back(key);
    EXPECT_EQ(keys, expected_keys);

    // The updater is the only plugin with settings.
    ASSERT_EQ(context->plugin_settings.size(), 1u);
    EXPECT_EQ(context->plugin_settings.at("updater"), updater_section());

    ASSERT_TRUE(context->default_window_icon.has_value());
    EXPECT_EQ(context->default_window_icon->width, 32u);
    // Four bytes per pixel: 32 * 32 * 4 = 4096.
    EXPECT_EQ(context->default_window_icon->rgba.size(), 32u * 32u * 4u);
}

}  // namespace
}  // namespace orvex::config
