// The packer's pieces: perfect-hash layouts, policy hashes, inline hashes, generated source.

#include "tools/packer.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "orvex/shell/assets.hpp"

namespace shell = orvex::shell;
namespace packer = orvex::packer;

namespace {

// Checks the packer by comparing its results with values the tests state or work out themselves:
// layouts are turned into a live map and probed, hashes are compared with known digests, and
// rewritten pages are compared byte for byte. Parameterized suites keep their cases in tables, so
// a new case is usually a new table entry. script_hash_source is pinned by fixed digests in one
// test and then serves to compute expected values in others. bytes() feeds it text as a view that
// owns nothing, so the text must outlive the call.
std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The keys share their beginning and ending and differ only in the digits, from
// "/assets/file-0.js" up to count - 1. They are distinct by construction, which build_phf needs.
std::vector<std::string> numbered_keys(std::size_t count) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < count; ++i)
        keys.push_back("/assets/file-" + std::to_string(i) + ".js");
    return keys;
}

}  // namespace

class PhfLayouts : public testing::TestWithParam<std::vector<std::string>> {};

// Builds the table in the order the layout gives and looks keys up through the shell's own PhfMap,
// so the builder and the lookup must agree on the hash.
TEST_P(PhfLayouts, EveryKeyLandsOnItsOwnEntryAndOthersMiss) {
    const auto& keys = GetParam();
    const auto layout = packer::build_phf(keys);
    ASSERT_TRUE(layout);
    // Equal sizes, together with every key being found under its own index below, mean that order
    // is a permutation of the key indexes.
    ASSERT_EQ(layout->order.size(), keys.size());
    // Position i of the table takes the key whose index is order[i]: an order of {2, 0, 1} puts
    // keys[2] first. Each value keeps the original index, so a lookup shows which key it really
    // hit.
    std::vector<shell::PhfEntry<int>> entries;
    for (const std::size_t index : layout->order)
        entries.push_back({keys[index], static_cast<int>(index)});
    const shell::PhfMap<int> map{layout->hash_key, layout->displacements, entries};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto* found = map.find(keys[i]);
        // A null pointer is a miss, and the test has to stop here before the value is read through
        // it.
        ASSERT_NE(found, nullptr) << keys[i];
        EXPECT_EQ(found->value, static_cast<int>(i)) << keys[i];
    }
    // A probe made from one key can be another real key: "/" without its first character is "",
    // and the third key set holds both. The set keeps such probes out of the check for misses.
    const std::set<std::string> known(keys.begin(), keys.end());
    for (const auto& key : keys) {
        // Each key is probed with one character too many and one too few. The empty key has
        // nothing to drop, and substr(1) on an empty string throws, so it uses "?" instead.
        for (const std::string& probe :
             {key + "x", key.empty() ? std::string("?") : key.substr(1)}) {
            if (!known.contains(probe)) {
                // A perfect hash only promises separate places for the known keys. A text outside
                // the set can still land on an occupied place, so a miss depends on comparing the
                // stored key too.
                EXPECT_EQ(map.find(probe), nullptr) << probe;
            }
        }
    }
}

// The sets run from a single key to 2000. The third one mixes the empty key, one-character
// differences and two keys that differ only in case, "/a" and "/A".
INSTANTIATE_TEST_SUITE_P(KeySets, PhfLayouts,
                         testing::Values(std::vector<std::string>{"/index.html"},
                                         std::vector<std::string>{"/assets/index-CbeL9gHP.js",
                                                                  "/index.html",
                                                                  "/assets/index-BT-VzSny.css"},
                                         std::vector<std::string>{"", "/", "/a", "/b", "/A"},
                                         numbered_keys(6), numbered_keys(100),
                                         numbered_keys(2000)));

// The same keys must give the same hash key, displacements and order, otherwise packing unchanged
// files twice could give different tables.
TEST(PhfLayout, RepeatsForTheSameKeysAndRefusesDuplicates) {
    const auto keys = numbered_keys(50);
    const auto first = packer::build_phf(keys);
    const auto second = packer::build_phf(keys);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->hash_key, second->hash_key);
    EXPECT_EQ(first->displacements, second->displacements);
    EXPECT_EQ(first->order, second->order);
    // Equal keys hash alike under every hash key, so no layout can separate them, and the result
    // is a failure rather than a table that hides one of them.
    EXPECT_FALSE(packer::build_phf({"/a", "/b", "/a"}));
    // No keys at all is valid input: the result holds a layout, and its order is empty.
    const auto empty = packer::build_phf({});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->order.empty());
}

TEST(ScriptHashSource, IsTheBase64OfTheSha256InPolicyForm) {
    // Published digests: the empty text, and the example of the CSP hash-source documentation.
    EXPECT_EQ(packer::script_hash_source(bytes("")),
              "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    EXPECT_EQ(packer::script_hash_source(bytes("alert('Hello, world.');")),
              "'sha256-qznLcsROx4GACP2dm0UCKCzCG+HiZ1guq6ZZDob/Tng='");
    // The length does not depend on the input: 32 digest bytes make 44 base64 characters,
    // "sha256-" adds 7 and the two quotes add 2, which gives 53.
    EXPECT_EQ(packer::script_hash_source(bytes("x")).size(), 53u);
}

// One page and the bodies whose hashes must come back from it. The name only labels failures here,
// so it may hold any text.
struct InlineCase {
    const char* name;
    const char* html;
    std::vector<std::string> scripts;  // the inline bodies expected, in order
    std::vector<std::string> styles;
};

class InlineHashes : public testing::TestWithParam<InlineCase> {};

// Whole lists are compared, so an extra, missing or misplaced hash fails just as a wrong one does.
TEST_P(InlineHashes, FindsInlineScriptsAndStylesOnly) {
    const auto& c = GetParam();
    const auto found = packer::inline_hashes(c.html);
    std::vector<std::string> scripts, styles;
    for (const auto& body : c.scripts) scripts.push_back(packer::script_hash_source(bytes(body)));
    // Styles use the same hash form as scripts; only the list they land in differs.
    for (const auto& body : c.styles) styles.push_back(packer::script_hash_source(bytes(body)));
    EXPECT_EQ(found.scripts, scripts) << c.name;
    EXPECT_EQ(found.styles, styles) << c.name;
}

// Empty lists are expectations too: a script with src, an empty script and an unclosed one all
// give no hash. Tag names match in any case, as <STYLE> shows. White space belongs to the body, so
// "\n  a();\n" is hashed with both line breaks and the indent.
INSTANTIATE_TEST_SUITE_P(
    Pages, InlineHashes,
    testing::Values(
        InlineCase{
            "the interface page: a module by src, no inline code",
            R"(<!doctype html><html><head><script type="module" crossorigin src="/assets/index-CbeL9gHP.js"></script><link rel="stylesheet" href="/assets/index-BT-VzSny.css"></head><body><div id="root"></div></body></html>)",
            {},
            {}},
        InlineCase{"inline script and style",
                   "<script>a()</script><STYLE media=\"x\">b{}</STYLE>",
                   {"a()"},
                   {"b{}"}},
        InlineCase{
            "bodies are hashed byte for byte", "<script>\n  a();\n</script>", {"\n  a();\n"}, {}},
        InlineCase{
            "a quoted > in an attribute", "<script data-x=\"a>b\">c()</script>", {"c()"}, {}},
        InlineCase{"an attribute named like src is not src",
                   "<script data-src=\"x\">d()</script>",
                   {"d()"},
                   {}},
        InlineCase{"scripts inside comments do not count",
                   "<!-- <script>e()</script> --><script>f()</script>",
                   {"f()"},
                   {}},
        InlineCase{
            "tags that only start like script", "<scripts>x</scripts><scriptx>y</scriptx>", {}, {}},
        InlineCase{"an empty script", "<script></script>", {}, {}},
        InlineCase{"an unclosed script", "<script>g()", {}, {}}));

TEST(GeneratedSource, DeclaresTheFunctionAndHoldsEveryStream) {
    const std::vector<packer::PackedFile> files = {
        {"/index.html", {'<', 'h', 'e', 'a', 'd', '>'}},
        {"/assets/a.js", {'1', ';'}},
    };
    // The policy argument is left out here; RefusesAPageWithoutAHead passes one.
    const auto source =
        packer::generate_source(files, "orvex/packaged/x.hpp", "x_assets", "digest");
    ASSERT_TRUE(source);
    EXPECT_NE(source->find("// inputs digest\n"), std::string::npos);
    EXPECT_NE(source->find("#include \"orvex/packaged/x.hpp\""), std::string::npos);
    EXPECT_NE(source->find("orvex::shell::PackagedAssets orvex::packaged::x_assets()"),
              std::string::npos);
    // The bytes of /assets/a.js are '1' and ';', so this is the hash of a whole script file, not
    // of inline code in a page.
    EXPECT_NE(source->find(packer::script_hash_source(bytes("1;"))), std::string::npos);
    EXPECT_NE(packer::generate_header("x_assets").find("PackagedAssets x_assets();"),
              std::string::npos);
    // Two files under one key are refused, as build_phf refuses duplicate keys.
    EXPECT_FALSE(packer::generate_source({{"/a", {}}, {"/a", {}}}, "h", "f", "d"));
}

// The views own no text. The table fills them from string literals, which last for the whole
// program; a temporary string here would leave them dangling before the test runs.
struct MetaCase {
    const char* name;
    std::string_view html;
    std::string_view policy;
    std::optional<std::string_view> expected;  // none: the page is refused
};

class PolicyMeta : public testing::TestWithParam<MetaCase> {};

// An accepted page is compared whole, so nothing but the inserted tag may change. For a refused
// page only the failure counts, not its wording.
TEST_P(PolicyMeta, GoesFirstIntoTheHeadWithItsTextEscaped) {
    const auto got = packer::with_policy_meta(GetParam().html, GetParam().policy);
    if (GetParam().expected) {
        // The message after << is evaluated only when the assertion fails, so error() is not asked
        // for on a result that holds a page.
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, *GetParam().expected);
    } else {
        EXPECT_FALSE(got);
    }
}

// The tag goes straight after the head's opening tag, because a policy in a meta element does not
// govern what comes before it. In the escaping case the policy a "b" <c> & d becomes a
// &quot;b&quot; &lt;c&gt; &amp; d. The ampersand must not be escaped after the others, or &quot;
// would turn into &amp;quot;.
INSTANTIATE_TEST_SUITE_P(
    Pages, PolicyMeta,
    testing::Values(
        MetaCase{"a plain head", "<html><head><meta charset=\"UTF-8\"></head></html>",
                 "default-src 'self'",
                 "<html><head><meta http-equiv=\"Content-Security-Policy\" "
                 "content=\"default-src 'self'\"><meta charset=\"UTF-8\"></head></html>"},
        MetaCase{"a head in capitals after the doctype and the html tag",
                 "\xEF\xBB\xBF<!DOCTYPE html>\n<HTML lang=\"en\" data-x=a\t>\r\n\f <HEAD "
                 "lang=\"a>b\" id='c' x=y/z>x",
                 "a",
                 "\xEF\xBB\xBF<!DOCTYPE html>\n<HTML lang=\"en\" data-x=a\t>\r\n\f <HEAD "
                 "lang=\"a>b\" id='c' "
                 "x=y/z><meta http-equiv=\"Content-Security-Policy\" content=\"a\">x"},
        MetaCase{"a self-closed head", "<!doctype html><html/><head/>", "a",
                 "<!doctype html><html/><head/><meta http-equiv=\"Content-Security-Policy\" "
                 "content=\"a\">"},
        // The parser opens the body at anything else, and a meta there governs nothing.
        MetaCase{"a header element before the head", "<header></header><head>", "a", std::nullopt},
        MetaCase{"text before the head", "<html>hello<head>", "a", std::nullopt},
        MetaCase{"a head only inside a comment", "<html><!-- <head> --><body>", "a", std::nullopt},
        MetaCase{"an unclosed comment", "<!-- <head>", "a", std::nullopt},
        // Comments the parsers end early, where a script can hide before the policy.
        MetaCase{"a comment before the head", "<!-- x --><head>", "a", std::nullopt},
        MetaCase{"an abruptly closed comment", "<!--><script>x()</script>--><head>", "a",
                 std::nullopt},
        MetaCase{"a comment closed by a dash", "<!---><script>x()</script>--><head>", "a",
                 std::nullopt},
        MetaCase{"a comment closed by --!>", "<!-- --!><script>x()</script>--><head>", "a",
                 std::nullopt},
        MetaCase{"a vertical tab before the head", "<html>\v<head>", "a", std::nullopt},
        MetaCase{"a no-break space before the head", "<html>\xC2\xA0<head>", "a", std::nullopt},
        MetaCase{"a second html tag", "<html><html><head>", "a", std::nullopt},
        MetaCase{"the doctype after the html tag", "<html><!doctype html><head>", "a",
                 std::nullopt},
        MetaCase{"a doctype whose quoted id holds a >", "<!DOCTYPE html PUBLIC \"a>b\"><head>", "a",
                 std::nullopt},
        // A quote inside an unquoted value is text to the parser, not the start of a value.
        MetaCase{"a quote in an unquoted html attribute",
                 "<html a=b\"><script>x()</script>\"><head>", "a", std::nullopt},
        MetaCase{"a quote in an unquoted head attribute", "<head a=b'><script>x()</script>'>", "a",
                 std::nullopt},
        MetaCase{"a quote in an attribute name", "<head a\"b>", "a", std::nullopt},
        MetaCase{"a quoted value run into the next name", "<html a=\"b\"c><head>", "a",
                 std::nullopt},
        MetaCase{"a value missing after =", "<html a=><head>", "a", std::nullopt},
        MetaCase{"a stray slash in the html tag", "<html / a><head>", "a", std::nullopt},
        MetaCase{"a policy that would close the attribute", "<head>", "a \"b\" <c> & d",
                 "<head><meta http-equiv=\"Content-Security-Policy\" "
                 "content=\"a &quot;b&quot; &lt;c&gt; &amp; d\">"},
        MetaCase{"no head", "<html><body></body></html>", "a", std::nullopt},
        MetaCase{"only a header", "<header>", "a", std::nullopt},
        MetaCase{"an unclosed head", "<head lang=\"x", "a", std::nullopt}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so "no head"
        // becomes "no_head". Names must also be unique after the change: two cases that differ
        // only in punctuation would clash.
        std::string name;
        // isalnum is undefined for negative values other than EOF and char may be signed, hence
        // the cast to unsigned char.
        for (const char c : std::string_view(info.param.name))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(GeneratedSource, RefusesAPageWithoutAHead) {
    // The last argument is a policy, so the page needs a head to carry it, and "<p>" has none.
    const auto source = packer::generate_source({{"/index.html", {'<', 'p', '>'}}},
                                                "orvex/packaged/x.hpp", "x", "d", "a");
    ASSERT_FALSE(source);
    // The error has to name the file, since one call can pack many pages.
    EXPECT_NE(source.error().find("/index.html"), std::string::npos) << source.error();
}

TEST(ReadFolder, KeysAreSlashPathsWithOneLeadingSlash) {
    // The process id keeps test runs at the same time out of each other's folder.
    const auto root =
        std::filesystem::temp_directory_path() / ("packer-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "assets" / "deep");
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before read_folder opens it.
    std::ofstream(root / "index.html") << "i";
    std::ofstream(root / "assets" / "deep" / "x y.js") << "j";
    const auto files = packer::read_folder(root);
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 2u);
    // index.html was written first but comes second, so the list does not follow the order of
    // creation. The space in the name stays as it is, not percent-encoded.
    EXPECT_EQ((*files)[0].key, "/assets/deep/x y.js");
    EXPECT_EQ((*files)[1].key, "/index.html");
    EXPECT_EQ((*files)[1].plain, std::vector<std::uint8_t>{'i'});
    const auto digest = packer::inputs_digest(*files);
    // The policy is part of the digest: the same files with another policy count as different
    // inputs.
    EXPECT_NE(packer::inputs_digest(*files, "default-src 'self'"), digest);
    std::ofstream(root / "index.html") << "changed";
    // The keys are unchanged here, so the difference comes from the contents alone.
    EXPECT_NE(packer::inputs_digest(*packer::read_folder(root)), digest);
    std::filesystem::remove_all(root);
    // A folder that is gone is a failure, not an empty list of files.
    EXPECT_FALSE(packer::read_folder(root));
}
