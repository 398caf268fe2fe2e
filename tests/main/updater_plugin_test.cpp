/*
 * Checks how updater settings in JSON become a typed configuration, or a refusal with an exact
 * message. The tests hand a settings value and a version text to updater_config_from_settings,
 * then read either the fields or the error text from the result. Settings of the wrong shape,
 * endpoints with another scheme than https and left-out fields are covered apart, and the last
 * test drives the plugin object itself.
 */
#include "main/updater_plugin.hpp"

#include <gtest/gtest.h>

#include "orvex/config/app_config.hpp"

namespace orvex::program {
namespace {

using nlohmann::ordered_json;

TEST(UpdaterPlugin, ReadsTheConfiguredSectionWithTheRunningVersionAndPlatform) {
    auto config = updater_config_from_settings(config::updater_section(), "0.1.2");
    ASSERT_TRUE(config.has_value()) << config.error().text;
    // Comparing with a one-element list also fixes the number of endpoints: a second one would
    // fail here.
    EXPECT_EQ(config->endpoints, std::vector<std::string>{std::string(config::update_endpoint())});
    EXPECT_EQ(config->pubkey, config::update_pubkey());
    EXPECT_TRUE(config->require_signed_version);
    EXPECT_EQ(config->current_version, "0.1.2");
    EXPECT_EQ(config->target, "linux");
    EXPECT_EQ(config->arch, "x86_64");
    EXPECT_TRUE(config->headers.empty());
}

TEST(UpdaterPlugin, RefusesSettingsOfTheWrongShape) {
    struct Case {
        ordered_json settings;
        std::string error;
    };
    // The messages are compared whole, so a change of wording in the updater has to be repeated
    // here.
    const std::string prefix = "invalid updater settings: ";
    // clang-format off
    std::vector<Case> cases = {
        {nullptr, prefix + "expected an object"},
        {ordered_json::array(), prefix + "expected an object"},
        {{{"endpoints", ordered_json::array({"https://a.example/u.json"})}},
         prefix + "missing field `pubkey`"},
        {{{"endpoints", "https://a.example/u.json"}, {"pubkey", "k"}},
         prefix + "`endpoints` must be a list"},
        {{{"endpoints", ordered_json::array({1})}, {"pubkey", "k"}},
         prefix + "every endpoint must be a text"},
        {{{"pubkey", 5}}, prefix + "`pubkey` must be a text"},
        {{{"pubkey", "k"}, {"requireSignedVersion", "yes"}},
         prefix + "`requireSignedVersion` must be true or false"},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto config = updater_config_from_settings(c.settings, "0.1.2");
        // Reading error() is only valid on a failed result, so an accepted case ends the test
        // here; a wrong text below still lets the later cases run.
        ASSERT_FALSE(config.has_value()) << c.settings.dump();
        EXPECT_EQ(config.error().text, c.error) << c.settings.dump();
    }
}

TEST(UpdaterPlugin, RefusesAnEndpointThatIsNotHttpsWhenItReadsTheSection) {
    // The second row starts with a good https address and is still refused: one bad endpoint
    // spoils the whole list, and a loopback address gets no exception.
    const std::vector<std::vector<std::string>> refused = {
        {"http://updates.example/updates/latest.json"},
        {"https://updates.example/updates/latest.json", "http://127.0.0.1:3000/latest.json"},
        {"ftp://updates.example/latest.json"},
        {"updates.example/latest.json"},
    };
    for (const auto& endpoints : refused) {
        auto config =
            updater_config_from_settings({{"endpoints", endpoints}, {"pubkey", "k"}}, "0.1.2");
        // The last endpoint of each row is the refused one, which makes it the useful label.
        ASSERT_FALSE(config.has_value()) << endpoints.back();
        EXPECT_EQ(config.error().text,
                  "The configured updater endpoint must use a secure protocol like `https`.")
            << endpoints.back();
    }
}

TEST(UpdaterPlugin, MissingEndpointsAndRuleKeepTheirDefaults) {
    // An empty list is left for the updater to refuse with its own text.
    auto config = updater_config_from_settings({{"pubkey", "k"}}, "1.0.0");
    ASSERT_TRUE(config.has_value()) << config.error().text;
    EXPECT_TRUE(config->endpoints.empty());
    EXPECT_TRUE(config->require_signed_version);
    // Only an explicit false turns the rule off; leaving the field out, as above, keeps it on.
    auto relaxed =
        updater_config_from_settings({{"pubkey", "k"}, {"requireSignedVersion", false}}, "1.0.0");
    ASSERT_TRUE(relaxed.has_value());
    EXPECT_FALSE(relaxed->require_signed_version);
}

TEST(UpdaterPlugin, SetupNeedsTheApplicationsContext) {
    UpdaterPlugin plugin;
    EXPECT_EQ(plugin.name(), "updater");
    auto done = plugin.setup(shell::AppHandle::standalone(), config::updater_section());
    EXPECT_FALSE(done.has_value());
    // A failed setup must not leave a configuration behind, even though the section it was given
    // is a valid one.
    EXPECT_FALSE(plugin.config().has_value());
}

}  // namespace
}  // namespace orvex::program
