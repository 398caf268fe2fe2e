#include "orvex/config/app_config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvex::config {
namespace {

// Cuts at each separator and keeps empty pieces, so the result has one more part than there are
// separators: in "a; b" the separator is found at 1, start moves to 3, and the rest, "b", is the
// last part. The separator must not be empty, or start would stop advancing.
std::vector<std::string> split(std::string_view text, std::string_view separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        auto at = text.find(separator, start);
        parts.emplace_back(text.substr(start, at == text.npos ? text.npos : at - start));
        if (at == text.npos) return parts;
        start = at + separator.size();
    }
}

TEST(ContentSecurityPolicy, HasTheFiveDirectivesInOrderAndNoScriptOrStyleSource) {
    auto directives = split(CONTENT_SECURITY_POLICY, "; ");
    std::vector<std::string> expected = {
        "default-src 'self'",
        "img-src 'self' data:",
        "media-src 'self' blob: mediastream:",
        "worker-src 'self' blob:",
        "connect-src 'self' ipc: orvex://localhost http://127.0.0.1:3000 ws://127.0.0.1:3000 "
        "https: wss:",
    };
    // Comparing whole lists checks order and count too; an added sixth directive fails here.
    EXPECT_EQ(directives, expected);
    // The shell appends script-src with the script's hash; a second one here would be ignored
    // by the web view and let the first win.
    EXPECT_EQ(std::string(CONTENT_SECURITY_POLICY).find("script-src"), std::string::npos);
    EXPECT_EQ(std::string(CONTENT_SECURITY_POLICY).find("style-src"), std::string::npos);
    // Single spaces only: a doubled one would still parse, but the text is fixed.
    EXPECT_EQ(std::string(CONTENT_SECURITY_POLICY).find("  "), std::string::npos);
}

TEST(PackageInfo, CarriesNameAndParsedVersion) {
    auto info = package_info();
    ASSERT_TRUE(info.has_value()) << info.error().text;
    EXPECT_EQ(info->name, "Orvex Hub 2.0");
    EXPECT_EQ(updates::to_string(info->version), "0.1.2");
    EXPECT_EQ(info->authors, "");
    EXPECT_EQ(info->description, "");
    EXPECT_EQ(info->package_name, "orvex-hub");
    EXPECT_EQ(IDENTIFIER, "com.orvex.hub2");
}

TEST(UpdaterSection, HoldsTheBuildSettingsInOrder) {
    auto section = updater_section();
    std::vector<std::string> keys;
    for (const auto& [key, value] : section.items()) keys.push_back(key);
    // This order is also alphabetical, so it holds whether the JSON type sorts its keys or keeps
    // their insertion order.
    EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "requireSignedVersion"}));
    ASSERT_TRUE(section["endpoints"].is_array());
    ASSERT_EQ(section["endpoints"].size(), 1u);
    EXPECT_EQ(section["endpoints"][0], ORVEX_TEST_UPDATE_ENDPOINT);
    EXPECT_EQ(section["pubkey"], ORVEX_TEST_UPDATE_PUBKEY);
    EXPECT_EQ(section["requireSignedVersion"], true);
}

TEST(UpdaterSection, EndpointIsAFixedHttpsAddressOfTheManifest) {
    std::string endpoint(update_endpoint());
    EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
    EXPECT_TRUE(endpoint.ends_with("/updates/latest.json")) << endpoint;
    // No placeholders: every version, system and architecture asks the same address.
    EXPECT_EQ(endpoint.find("{{"), std::string::npos) << endpoint;
    EXPECT_EQ(endpoint.find('?'), std::string::npos) << endpoint;
}

// The length 152 is a multiple of 4, as padded Base64 must be, and stands for 112 to 114 bytes.
// The compared prefix encodes 18 bytes, a multiple of 3, so its 24 characters do not depend on
// what follows.
TEST(UpdaterSection, PublicKeyIsTheBase64OfAMinisignKeyFile) {
    std::string key(update_pubkey());
    ASSERT_EQ(key.size(), 152u);
    for (char c : key) {
        bool base64 = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '+' || c == '/' || c == '=';
        EXPECT_TRUE(base64) << "unexpected character " << c;
    }
    // "untrusted comment:" in Base64 starts the text minisign writes.
    EXPECT_TRUE(key.starts_with("dW50cnVzdGVkIGNvbW1lbnQ6")) << key;
}

}  // namespace
}  // namespace orvex::config
