// The interface as this build packed it into the program: three files, the page's policy with
// the hash of the one script, and keys that match exactly.

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "orvex/config/app_config.hpp"
#include "orvex/packaged/orvex_interface_assets.hpp"
#include "orvex/shell/assets.hpp"

namespace {

namespace shell = orvex::shell;

// Built on the first call and kept for the whole run, so the keys, bytes and hashes a test
// compares all come from the same record.
const shell::PackagedAssets& packaged() {
    static const shell::PackagedAssets assets = orvex::packaged::interface_assets();
    return assets;
}

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Computed here on its own, not with the packer's helper, so a hash that does not belong to
// the packed bytes shows up.
std::string policy_hash(const std::vector<std::uint8_t>& bytes) {
    // SHA-256 gives 32 bytes. The encoded length macro counts the closing null as well, so the
    // text can be turned into a string without a separate length.
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, bytes.data(), bytes.size());
    char
        base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    // The original variant uses the standard alphabet with padding, the form a policy's hash
    // source takes. The URL-safe variant would differ wherever a plus or a slash occurs.
    sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(base64) + "'";
}

struct Keys {
    std::string script;
    std::string style;
};

// Picks the script and the style sheet by folder and ending, as their names carry a part that
// varies. A kind that is not packed leaves its key empty, and with several of one kind the last
// one listed wins, so the first test's count and patterns are what make these keys dependable.
Keys packed_keys() {
    Keys keys;
    for (const auto& [key, stored] : packaged().list_assets()) {
        if (key.starts_with("/assets/") && key.ends_with(".js")) keys.script = std::string(key);
        if (key.starts_with("/assets/") && key.ends_with(".css")) keys.style = std::string(key);
    }
    return keys;
}

TEST(PackagedInterface, IsThePageOneScriptAndOneStyleSheet) {
    std::vector<std::string> keys;
    for (const auto& [key, stored] : packaged().list_assets()) {
        keys.emplace_back(key);
        EXPECT_FALSE(stored.empty()) << key;
    }
    // The script, the style sheet and the page are three different keys, so with a count of three
    // the checks below account for the whole list.
    ASSERT_EQ(keys.size(), 3u) << ::testing::PrintToString(keys);
    const Keys found = packed_keys();
    EXPECT_TRUE(std::regex_match(found.script, std::regex("/assets/index-[A-Za-z0-9_-]+\\.js")))
        << found.script;
    EXPECT_TRUE(std::regex_match(found.style, std::regex("/assets/index-[A-Za-z0-9_-]+\\.css")))
        << found.style;
    EXPECT_NE(std::find(keys.begin(), keys.end(), "/index.html"), keys.end());
}

TEST(PackagedInterface, ThePageLoadsThePackedScriptAndStyleSheetAndHoldsNoInlineScript) {
    const auto page = packaged().get_asset("/index.html");
    ASSERT_TRUE(page);
    const std::string html = text(*page);
    const Keys keys = packed_keys();
    EXPECT_NE(html.find("src=\"" + keys.script + "\""), std::string::npos) << html;
    EXPECT_NE(html.find("href=\"" + keys.style + "\""), std::string::npos) << html;
    EXPECT_NE(html.find("<title>Orvex Hub 2.0</title>"), std::string::npos) << html;
    // Only the script's hash joins the policy, so an inline script would not run.
    EXPECT_TRUE(packaged().page_hashes.find("/index.html") != nullptr);
    // The page has an entry of its own, but with no hashes in it. The script's hash is kept in the
    // global list instead.
    EXPECT_TRUE(packaged().page_hashes.find("/index.html")->value.empty());
}

TEST(PackagedInterface, TheOneScriptHashIsThatOfThePackedScript) {
    // Returns 0 on the first call and 1 when the library is already set up, so tests sharing a
    // process can each call it. Only a negative result is a failure.
    ASSERT_GE(sodium_init(), 0);
    const Keys keys = packed_keys();
    const auto script = packaged().get_asset(keys.script);
    ASSERT_TRUE(script) << keys.script;
    ASSERT_EQ(packaged().global_hashes.size(), 1u);
    EXPECT_EQ(packaged().global_hashes[0].kind, shell::ScriptHashKind::Script);
    EXPECT_EQ(packaged().global_hashes[0].source, policy_hash(*script));
    // The quote and prefix take 8 characters, the padded base64 of 32 bytes takes 44 and the
    // closing quote 1: 8 + 44 + 1 = 53.
    EXPECT_EQ(packaged().global_hashes[0].source.size(), 53u);
}

TEST(PackagedInterface, ThePageIsServedUnderThePolicyWithTheScriptsHash) {
    ASSERT_GE(sodium_init(), 0);
    const Keys keys = packed_keys();
    const std::string hash = policy_hash(*packaged().get_asset(keys.script));
    const std::string policy(orvex::config::CONTENT_SECURITY_POLICY);
    // The root and a path that matches no packed file both end at the page, so a screen address of
    // the interface can be opened directly.
    for (const char* path : {"/", "/index.html", "/no/such/screen"}) {
        const auto served = shell::serve_asset(packaged(), path, policy);
        ASSERT_TRUE(served) << path;
        EXPECT_EQ(served->key, "/index.html") << path;
        EXPECT_EQ(served->content_type, "text/html") << path;
        EXPECT_EQ(served->content_security_policy, policy + "; script-src 'self' " + hash) << path;
    }
    // The script and the style sheet are served under their own keys and carry no policy, unlike
    // the page.
    for (const std::string& path : {keys.script, keys.style}) {
        const auto served = shell::serve_asset(packaged(), path, policy);
        ASSERT_TRUE(served) << path;
        EXPECT_EQ(served->key, path);
        EXPECT_FALSE(served->content_security_policy.has_value()) << path;
    }
}

TEST(PackagedInterface, TheScriptAsksTheConfiguredServiceLessOneTrailingSlash) {
    // The setting as the build was given it; the interface build drops one trailing slash, and
    // nothing before it drops another.
    std::string address = ORVEX_API_BASE_URL_SETTING;
    if (address.empty()) address = "http://127.0.0.1:3000";
    // Takes off one slash at most: an address ending in two keeps one, and the script is then
    // expected to hold it that way.
    if (address.ends_with('/')) address.pop_back();
    const auto script = packaged().get_asset(packed_keys().script);
    ASSERT_TRUE(script);
    // The quotes are part of the search, so the address has to be a whole string in the script. A
    // slash left at its end would stand before the closing quote and the search would fail.
    EXPECT_NE(text(*script).find('"' + address + '"'), std::string::npos) << address;
}

TEST(PackagedInterface, ThePageCarriesThePolicyWithTheScriptsHashFirstInItsHead) {
    ASSERT_GE(sodium_init(), 0);
    const Keys keys = packed_keys();
    const std::string hash = policy_hash(*packaged().get_asset(keys.script));
    const std::string html = text(*packaged().get_asset("/index.html"));
    const std::string meta = "<head><meta http-equiv=\"Content-Security-Policy\" content=\"" +
                             std::string(orvex::config::CONTENT_SECURITY_POLICY) +
                             "; script-src 'self' " + hash + "\">";
    EXPECT_NE(html.find(meta), std::string::npos) << html;
    // A policy in a meta element does not cover what comes before it, so it has to open the head.
    // The tag is 6 characters long, which puts the first such meta element right behind it.
    EXPECT_EQ(html.find("<meta http-equiv"), html.find("<head>") + 6) << html;
}

TEST(PackagedInterface, KeysMatchOnlyExactly) {
    // These miss by the leading slash, by case, by a cut ending, by an added slash and by being
    // the root. The root reaches the page only through serve_asset, not through this lookup.
    for (const char* key : {"index.html", "/INDEX.html", "/index.htm", "/index.html/", "/"})
        EXPECT_FALSE(packaged().get_asset(key)) << key;
}

}  // namespace
