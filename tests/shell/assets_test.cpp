// The packaged files as the packer writes them and the shell serves them.

#include "orvex/shell/assets.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>

#include "orvex/packaged/shell_test_bare.hpp"
#include "orvex/packaged/shell_test_page.hpp"
#include "shell_test_policy.hpp"
#include "tools/packer.hpp"

namespace shell = orvex::shell;

namespace {

// The path is joined as it stands, so a key with its leading slash, such as "/assets/test.js",
// also names the source file. A file that can't be opened gives an empty vector, not an error,
// because the stream iterator then starts at its end.
std::vector<std::uint8_t> file_bytes(const std::string& relative) {
    std::ifstream in(std::string(SHELL_TEST_PAGE_DIR) + relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The package is built on the first call and shared by the tests after that. Handing out a
// reference lets a test compare addresses inside the table across several calls.
const shell::PackagedAssets& page() {
    static const shell::PackagedAssets assets = orvex::packaged::shell_test_page();
    return assets;
}

// It has no script-src directive, so the one expected in a response is the one page_policy
// appends. The packaged pages carry a policy built from SHELL_TEST_POLICY instead.
constexpr const char* POLICY = "default-src 'self'; img-src 'self' data:";

}  // namespace

TEST(PackagedAssets, EveryFileComesBackExactlyUnderItsKey) {
    for (const char* key : {"/assets/test.js", "/assets/second.js", "/assets/style.css"}) {
        const auto plain = page().get_asset(key);
        ASSERT_TRUE(plain) << key;
        EXPECT_EQ(*plain, file_bytes(key)) << key;
    }
}

TEST(PackagedAssets, PagesComeBackWithTheirPolicyAsTheFirstElementOfTheirHead) {
    for (const char* key : {"/index.html", "/sub.html", "/second.html", "/folder/index.html"}) {
        const auto plain = page().get_asset(key);
        ASSERT_TRUE(plain) << key;
        // The expected page is built again from the source file: the page's hashes go into
        // page_policy, and the result goes into with_policy_meta. A change in any of these steps
        // on one side alone shows up as a difference.
        const auto hashes = page().page_script_hashes(key);
        const std::string policy = shell::page_policy(SHELL_TEST_POLICY, hashes);
        const std::string original = text(file_bytes(key));
        EXPECT_EQ(text(*plain), *orvex::packer::with_policy_meta(original, policy)) << key;
        // The 6 is the length of "<head>", so the prefix ends right after the tag. The test pages
        // must spell the tag exactly so: with no match, npos + 6 wraps round to 5 and the prefix
        // is just five characters.
        const std::string head = original.substr(0, original.find("<head>") + 6);
        // This spells out the place of the meta element without with_policy_meta, which the
        // comparison above relies on.
        EXPECT_TRUE(text(*plain).starts_with(
            head + "<meta http-equiv=\"Content-Security-Policy\" content=\"" + policy + "\">"))
            << text(*plain);
    }
}

TEST(PackagedAssets, KeysMatchByteForByte) {
    using namespace std::string_view_literals;
    // The sv literals keep their full length, so the last key has 17 characters: the 15 of
    // "/assets/test.js", a zero byte and an x. Read as a C string it would end at the zero byte
    // and match. "" and "/" find nothing here, because the step to the index page belongs to
    // serve_asset.
    for (std::string_view key :
         {"index.html"sv, "/Index.html"sv, "/INDEX.HTML"sv, "/index.html "sv, "/index.htm"sv,
          "//index.html"sv, "/assets/"sv, ""sv, "/"sv, "/assets/test.js\0x"sv}) {
        EXPECT_FALSE(page().get_asset(key)) << key;
    }
}

TEST(PackagedAssets, ListHandsOutTheStoredStreamsInEntryOrder) {
    const auto listed = page().list_assets();
    // The loop indexes both lists with the same i, so a difference in length has to end the test
    // here.
    ASSERT_EQ(listed.size(), page().assets.entries.size());
    std::set<std::string> keys;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(listed[i].first, page().assets.entries[i].key);
        // The very bytes of the constant table, not a copy, and still compressed.
        EXPECT_EQ(listed[i].second.data(), page().assets.entries[i].value.stream.data());
        const auto plain =
            shell::brotli_decompress(listed[i].second, page().assets.entries[i].value.plain_size);
        ASSERT_TRUE(plain);
        EXPECT_EQ(*plain, *page().get_asset(listed[i].first));
        keys.emplace(listed[i].first);
    }
    EXPECT_EQ(keys, (std::set<std::string>{"/index.html", "/sub.html", "/second.html",
                                           "/folder/index.html", "/assets/test.js",
                                           "/assets/second.js", "/assets/style.css"}));
}

TEST(PackagedAssets, StreamsUseAWindowOf22Bits) {
    // The first bits of a Brotli stream give the window: 1, then 3 bits n, window 17 + n.
    for (const auto& [key, stored] : page().list_assets()) {
        // An empty stream has no first byte to read, so the test stops before stored[0].
        ASSERT_FALSE(stored.empty());
        const unsigned first = stored[0];
        // With a low bit of 0 the next three bits would not be the n of the formula, so the
        // calculation below needs this to hold. For a window of 22, n is 5 and the low four bits
        // are 1011: (11 >> 1) & 7 = 5, and 17 + 5 = 22.
        ASSERT_EQ(first & 1u, 1u) << key;
        EXPECT_EQ(17u + ((first >> 1) & 7u), 22u) << key;
    }
}

TEST(PackagedAssets, ScriptHashesArePolicySourcesOfThePlainScripts) {
    // The package has two script files, and its style sheet adds nothing to this list.
    ASSERT_EQ(page().global_hashes.size(), 2u);
    std::set<std::string> expected;
    for (const char* key : {"/assets/test.js", "/assets/second.js"})
        expected.insert(orvex::packer::script_hash_source(file_bytes(key)));
    std::set<std::string> actual;
    for (const auto& hash : page().global_hashes) {
        EXPECT_EQ(hash.kind, shell::ScriptHashKind::Script);
        // The length follows from SHA-256: 32 bytes make 44 Base64 characters with one "=" at the
        // end. With the 8 characters of "'sha256-" before them and the closing quote after them,
        // that is 8 + 44 + 1 = 53.
        EXPECT_EQ(hash.source.size(), 53u);
        EXPECT_TRUE(hash.source.starts_with("'sha256-") && hash.source.ends_with("='"));
        actual.emplace(hash.source);
    }
    EXPECT_EQ(actual, expected);
}

TEST(PackagedAssets, PageHashesAreTheGlobalListThenThePagesOwn) {
    const auto index = page().page_script_hashes("/index.html");
    ASSERT_EQ(index.size(), 3u);
    EXPECT_EQ(index[0].source, page().global_hashes[0].source);
    EXPECT_EQ(index[1].source, page().global_hashes[1].source);
    // The hash covers the exact bytes between the script tags, so this text and the inline script
    // in index.html must change together, down to the last space.
    const std::string inline_script = "window.__inlineHashed = true;";
    EXPECT_EQ(index[2].source, orvex::packer::script_hash_source(std::span(
                                   reinterpret_cast<const std::uint8_t*>(inline_script.data()),
                                   inline_script.size())));
    // A page without inline scripts, a script file, an unknown key and a key without its slash are
    // treated alike: none has hashes of its own, so the two global ones remain.
    for (const char* key : {"/sub.html", "/assets/test.js", "/not-packaged.html", "index.html"})
        EXPECT_EQ(page().page_script_hashes(key).size(), 2u) << key;
}

TEST(PackagedAssets, DamagedStreamsAndWrongSizesGiveNone) {
    const auto& file = page().assets.find("/assets/test.js")->value;
    const auto stored = file.stream;
    ASSERT_TRUE(shell::brotli_decompress(stored, file.plain_size));
    std::vector<std::uint8_t> cut(stored.begin(), stored.begin() + stored.size() / 2);
    EXPECT_FALSE(shell::brotli_decompress(cut, file.plain_size));
    std::vector<std::uint8_t> trailing(stored.begin(), stored.end());
    trailing.push_back(0);
    EXPECT_FALSE(shell::brotli_decompress(trailing, file.plain_size));
    std::vector<std::uint8_t> flipped(stored.begin(), stored.end());
    // Brotli has no checksum, so a flipped byte may still decode to something. The check therefore
    // accepts either a refusal or bytes that differ from the file.
    flipped[flipped.size() / 2] ^= 0xff;
    const auto damaged = shell::brotli_decompress(flipped, file.plain_size);
    EXPECT_TRUE(!damaged || *damaged != file_bytes("/assets/test.js"));
    // No input at all is not a Brotli stream, even when the expected size is 0. An empty file is
    // different: compressed, it still has a stream that marks its end, and that decodes to zero
    // bytes.
    EXPECT_FALSE(shell::brotli_decompress({}, 0));
    const auto empty_file = shell::brotli_decompress(orvex::packer::brotli_compress({}), 0);
    ASSERT_TRUE(empty_file) << "an empty file is a stream too";
    EXPECT_TRUE(empty_file->empty());
    // A recorded size that does not match the stream means the table is not the packer's.
    EXPECT_FALSE(shell::brotli_decompress(stored, file.plain_size - 1));
    EXPECT_FALSE(shell::brotli_decompress(stored, file.plain_size + 1));
    // Sizes that no buffer can have: none as well, not an exception into the web view's callback.
    for (const std::size_t lie :
         {std::numeric_limits<std::size_t>::max(), static_cast<std::size_t>(PTRDIFF_MAX) + 1})
        EXPECT_FALSE(shell::brotli_decompress(stored, lie)) << lie;
}

TEST(PackagedAssets, AnEmptyPackageFindsNothing) {
    const shell::PackagedAssets empty;
    EXPECT_FALSE(empty.get_asset("/index.html"));
    EXPECT_TRUE(empty.list_assets().empty());
    EXPECT_TRUE(empty.page_script_hashes("/index.html").empty());
    // "/" normally ends at "/index.html", and an empty package has no such entry to fall back on.
    EXPECT_FALSE(shell::serve_asset(empty, "/", POLICY));
}

struct ServeCase {
    const char* request;
    const char* key;  // nullptr: not found
    const char* content_type;
};

class ServeAsset : public testing::TestWithParam<ServeCase> {};

// The keys tried are the cleaned path, then the path with ".html", then with "/index.html", and
// finally "/index.html" itself. For "/sub" the first fails and "/sub.html" is found; "/folder"
// needs the third; "/no/such/file" ends at the last.
TEST_P(ServeAsset, FollowsTheLookupOrder) {
    const ServeCase& c = GetParam();
    const auto response = shell::serve_asset(page(), c.request, POLICY);
    ASSERT_TRUE(response) << c.request;
    EXPECT_EQ(response->key, c.key) << c.request;
    EXPECT_EQ(response->content_type, c.content_type) << c.request;
    EXPECT_EQ(response->body, *page().get_asset(c.key)) << c.request;
}

// Percent escapes are decoded before the lookup: %74 is "t" and %2F is a slash. Doubled slashes
// and "." segments are dropped, as are a query and a fragment. A broken escape gets the index
// page, even for "/assets/test.js%", where the rest of the path names a real file.
INSTANTIATE_TEST_SUITE_P(
    Requests, ServeAsset,
    testing::Values(ServeCase{"/", "/index.html", "text/html"},
                    ServeCase{"", "/index.html", "text/html"},
                    ServeCase{"/index.html", "/index.html", "text/html"},
                    ServeCase{"/sub", "/sub.html", "text/html"},
                    ServeCase{"/sub/", "/sub.html", "text/html"},
                    ServeCase{"/folder", "/folder/index.html", "text/html"},
                    ServeCase{"/folder/", "/folder/index.html", "text/html"},
                    ServeCase{"/no/such/file", "/index.html", "text/html"},
                    ServeCase{"/Index.html", "/index.html", "text/html"},
                    ServeCase{"/assets/test.js", "/assets/test.js", "text/javascript"},
                    ServeCase{"/assets/%74est.js", "/assets/test.js", "text/javascript"},
                    ServeCase{"/assets%2Ftest.js", "/assets/test.js", "text/javascript"},
                    ServeCase{"//assets//style.css", "/assets/style.css", "text/css"},
                    ServeCase{"/./assets/style.css", "/assets/style.css", "text/css"},
                    ServeCase{"/assets/style.css?v=2#top", "/assets/style.css", "text/css"},
                    ServeCase{"/assets/style.css#top", "/assets/style.css", "text/css"},
                    ServeCase{"/%zz", "/index.html", "text/html"},
                    ServeCase{"/assets/test.js%", "/index.html", "text/html"}));

TEST(ServeAssetPolicy, OnlyPagesCarryThePolicyWithTheScriptHashes) {
    const auto index = shell::serve_asset(page(), "/", POLICY);
    ASSERT_TRUE(index && index->content_security_policy);
    std::string expected = std::string(POLICY) + "; script-src 'self'";
    for (const auto& hash : page().page_script_hashes("/index.html"))
        expected += " " + std::string(hash.source);
    EXPECT_EQ(*index->content_security_policy, expected);

    const auto sub = shell::serve_asset(page(), "/sub", POLICY);
    ASSERT_TRUE(sub && sub->content_security_policy);
    // Both policies start with the same text, so their first hash starts at the same place: POLICY
    // has 40 characters, "; script-src 'self'" has 19 and a space follows, which gives position
    // 60.
    EXPECT_EQ(sub->content_security_policy->find("'sha256-"),
              expected.find("'sha256-"));  // the global hashes only
    for (const char* request : {"/assets/test.js", "/assets/style.css"}) {
        const auto file = shell::serve_asset(page(), request, POLICY);
        ASSERT_TRUE(file);
        EXPECT_FALSE(file->content_security_policy) << request;
    }
}

TEST(ServeAssetPolicy, PolicyTextJoinsDirectivesOnce) {
    // The style hash stands between two script hashes to show that page_policy skips it and keeps
    // the order of the others.
    const shell::ScriptHash hashes[] = {{shell::ScriptHashKind::Script, "'sha256-a'"},
                                        {shell::ScriptHashKind::Style, "'sha256-style'"},
                                        {shell::ScriptHashKind::Script, "'sha256-b'"}};
    EXPECT_EQ(shell::page_policy("default-src 'self'", hashes),
              "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'");
    // A base policy that already ends in "; " gets no second separator, and an empty one below
    // gets none in front of the directive.
    EXPECT_EQ(shell::page_policy("default-src 'self'; ", hashes),
              "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'");
    EXPECT_EQ(shell::page_policy("", {}), "script-src 'self'");
}

TEST(ServeAssetFallback, NotesEveryKeyAskedForInVain) {
    std::vector<std::string> missed;
    const auto folder = shell::serve_asset(page(), "/folder/", POLICY, &missed);
    ASSERT_TRUE(folder);
    // The trailing slash is dropped before the first try. The third key, "/folder/index.html", is
    // found, so it is not among the missed ones.
    EXPECT_EQ(missed, (std::vector<std::string>{"/folder", "/folder.html"}));
    missed.clear();
    const auto bare = orvex::packaged::shell_test_bare();
    EXPECT_FALSE(shell::serve_asset(bare, "/x", POLICY, &missed));
    // This package has no index page, so all four keys fail and are noted in the order they were
    // tried.
    EXPECT_EQ(missed, (std::vector<std::string>{"/x", "/x.html", "/x/index.html", "/index.html"}));
}

TEST(ServeAssetFallback, WithoutAPageUnknownPathsAreNotFound) {
    const auto bare = orvex::packaged::shell_test_bare();
    EXPECT_FALSE(shell::serve_asset(bare, "/", POLICY));
    EXPECT_FALSE(shell::serve_asset(bare, "/nothing", POLICY));
    const auto text = shell::serve_asset(bare, "/readme.txt", POLICY);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->content_type, "text/plain");
    EXPECT_FALSE(text->content_security_policy);
    EXPECT_TRUE(bare.page_hashes.entries.empty());
    // The package has one global hash and no page entries, so asking for a page it doesn't contain
    // still gives that one hash.
    EXPECT_EQ(bare.page_script_hashes("/index.html").size(), 1u);
}

TEST(ContentType, FollowsTheExtension) {
    // "/dir.d/noext" has its dot in the folder name, which must not count as an extension. Unknown
    // and absent extensions share the general binary type.
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},
        {"/a.css", "text/css"},
        {"/a.js", "text/javascript"},
        {"/a.svg", "image/svg+xml"},
        {"/a.png", "image/png"},
        {"/a.json", "application/json"},
        {"/noext", "application/octet-stream"},
        {"/dir.d/noext", "application/octet-stream"},
        {"/a.unknown", "application/octet-stream"},
    };
    for (const auto& [key, type] : cases) EXPECT_EQ(shell::content_type_for(key), type) << key;
}
