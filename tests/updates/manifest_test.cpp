/*
 * Runs an update manifest from its raw body to a decision and checks the result or the exact
 * failure. The helper evaluate() chains strict JSON parsing, reading of the fields, a check of the
 * layout and the comparison with the running version, and the first stage to fail ends the run.
 * Most tables go through that helper, so they also fix which of two faults is reported. The JSON
 * parser and the address reader are tested on their own at the end.
 */
#include "updates/manifest.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace orvex::updates {
namespace {

// The platform whose entry is looked up. NO_PLATFORM repeats it inside its text, so the two must
// be changed together.
const std::string KEY = "linux-x86_64";
const std::string NO_URL = "the `url` field was not set on the updater response";
const std::string NO_SIGNATURE = "the `signature` field was not set on the updater response";
const std::string NO_PLATFORM =
    "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` "
    "object";

// One of three results: a failure with its text, no update, or an update. `decision` has a meaning
// only when `failed` is false.
struct Outcome {
    bool failed = false;
    std::string text;                  // the failure
    std::optional<Decision> decision;  // nullopt: no update
};

// The steps of the check after the body has arrived, in their order.
Outcome evaluate(std::string_view body, const char* running = "0.1.2") {
    auto json = parse_json_strict(body);
    // The prefix marks a body that was not acceptable JSON, so a test can tell this stage from the
    // later ones, whose texts are passed on unchanged.
    if (!json) return {true, "decoding: " + json.error().text, {}};
    auto manifest = read_manifest(*json);
    if (!manifest) return {true, manifest.error().text, {}};
    // Comes before the versions are compared, so a flat manifest without its url fails even when
    // it offers nothing newer.
    if (auto ok = check_manifest(*manifest); !ok) return {true, ok.error().text, {}};
    // `running` must be a valid version, because the parsed result is dereferenced without a look.
    auto d = decide(*manifest, *parse_semver(running), KEY);
    if (!d) return {true, d.error().text, {}};
    return {false, "", *d};
}

// Builds a flat manifest that is complete apart from what the test varies. `extra` goes in just
// before the closing brace and so must start with its own comma, as in `,"notes":5`.
std::string flat(const std::string& version, const std::string& extra = "") {
    return R"({"version":")" + version +
           R"(","url":"https://dl.example.test/setup.exe","signature":"SIG")" + extra + "}";
}

// The running version is 0.1.2. A pre-release sorts below its release, so 0.1.2-rc.1 is no update
// but 0.1.3-beta is one. Build metadata counts too: 0.1.2+7 is offered over plain 0.1.2. Leading
// small v's are stripped, and the decision carries the version without them.
TEST(ManifestDecision, VersionAgainstTheRunningOne) {
    const struct {
        const char* version;
        std::optional<const char*> offered;
    } cases[] = {
        {"0.1.2", std::nullopt}, {"0.1.1", std::nullopt},      {"0.1.2-rc.1", std::nullopt},
        {"0.1.2+7", "0.1.2+7"},  {"0.1.3-beta", "0.1.3-beta"}, {"1.0.0", "1.0.0"},
        {"v0.1.3", "0.1.3"},     {"vv0.1.3", "0.1.3"},         {"0.0.9", std::nullopt},
    };
    for (const auto& c : cases) {
        const Outcome o = evaluate(flat(c.version));
        ASSERT_FALSE(o.failed) << c.version << ": " << o.text;
        if (c.offered) {
            ASSERT_TRUE(o.decision.has_value()) << c.version;
            EXPECT_EQ(o.decision->version, *c.offered);
            EXPECT_EQ(o.decision->url, "https://dl.example.test/setup.exe");
            EXPECT_EQ(o.decision->signature, "SIG");
        } else {
            EXPECT_FALSE(o.decision.has_value()) << c.version;
        }
    }
}

// A manifest is either flat, with url and signature at the top, or has a `platforms` table; null
// for the table means flat. With a table, the entry for the platform wins over the top-level
// fields. The key must match exactly: neither "Linux-x86_64" nor "linux-x86_64-deb" will do.
TEST(ManifestDecision, Layouts) {
    // A complete entry, put under different keys below, so that what changes between those rows is
    // the key and not the content.
    const std::string entry = R"({"url":"https://a.test/linux.exe","signature":"LSIG"})";
    const struct {
        const char* name;
        std::string body;
        std::optional<std::string> failure;
        std::optional<std::string> url;  // with no failure: nullopt = no update
    } cases[] = {
        {"name for version",
         R"({"name":"0.1.3","url":"https://a.test/x","signature":"S"})",
         {},
         "https://a.test/x"},
        {"table entry wins over top level",
         R"({"version":"0.1.3","url":"https://a.test/top","signature":"T","platforms":{"linux-x86_64":)" +
             entry + "}}",
         {},
         "https://a.test/linux.exe"},
        {"platforms null is flat",
         R"({"version":"0.1.3","platforms":null,"url":"https://a.test/x","signature":"S"})",
         {},
         "https://a.test/x"},
        {"flat without signature",
         R"({"version":"0.1.3","url":"https://a.test/x"})",
         NO_SIGNATURE,
         {}},
        {"flat without both", R"({"version":"0.1.3"})", NO_URL, {}},
        {"flat, url null", R"({"version":"0.1.3","url":null,"signature":"S"})", NO_URL, {}},
        {"not newer, flat without url: layout comes first",
         R"({"version":"0.1.2","signature":"S"})",
         NO_URL,
         {}},
        {"not newer, no entry for us",
         R"({"version":"0.1.2","platforms":{"windows-x86_64":)" + entry + "}}",
         {},
         {}},
        {"not newer, empty table", R"({"version":"0.1.0","platforms":{}})", {}, {}},
        {"newer, other platforms only",
         R"({"version":"0.1.3","platforms":{"linux-aarch64":)" + entry + R"(,"Linux-x86_64":)" +
             entry + "}}",
         NO_PLATFORM,
         {}},
        {"newer, empty table", R"({"version":"0.1.3","platforms":{}})", NO_PLATFORM, {}},
        {"no key with an installer kind appended",
         R"({"version":"0.1.3","platforms":{"linux-x86_64-deb":)" + entry + "}}",
         NO_PLATFORM,
         {}},
        {"other entry lacks signature",
         R"({"version":"0.1.3","platforms":{"linux-x86_64":)" + entry +
             R"(,"other":{"url":"https://a.test/o"}}})",
         "missing field `signature`",
         {}},
        {"other entry lacks url",
         R"({"version":"0.1.3","platforms":{"linux-x86_64":)" + entry +
             R"(,"other":{"signature":"S"}}})",
         "missing field `url`",
         {}},
        {"unknown keys ignored",
         R"({"version":"0.1.3","extra":[1,{"a":null}],"platforms":{"linux-x86_64":{"url":"https://a.test/l","signature":"S","size":5}}})",
         {},
         "https://a.test/l"},
        {"notes and dates",
         R"({"version":"0.1.3","notes":"Fixes","pub_date":"2026-12-21T10:00:00Z","url":"https://a.test/x","signature":"S"})",
         {},
         "https://a.test/x"},
        {"notes and date null",
         R"({"version":"0.1.3","notes":null,"pub_date":null,"url":"https://a.test/x","signature":"S"})",
         {},
         "https://a.test/x"},
        {"raw duplicate key: the last one counts",
         R"({"version":"0.1.1","version":"0.1.3","url":"https://a.test/x","signature":"S"})",
         {},
         "https://a.test/x"},
    };
    // A missing platform entry is a failure only when the version is newer: 0.1.3 without one
    // gives NO_PLATFORM, while 0.1.2 is simply no update. An incomplete entry fails the whole
    // manifest, even one for a platform that is not ours.
    for (const auto& c : cases) {
        const Outcome o = evaluate(c.body);
        if (c.failure) {
            EXPECT_TRUE(o.failed) << c.name;
            // Compared whole, so a text with the "decoding: " prefix would not pass here.
            EXPECT_EQ(o.text, *c.failure) << c.name;
        } else {
            ASSERT_FALSE(o.failed) << c.name << ": " << o.text;
            // Must stop the test on a mismatch, since the next lines read the decision when an
            // address is expected.
            ASSERT_EQ(o.decision.has_value(), c.url.has_value()) << c.name;
            if (c.url) {
                EXPECT_EQ(o.decision->url, *c.url) << c.name;
            }
        }
    }
}

// Only the start of each text is compared. Fields are checked even when the decision would not
// need them: a faulty top-level url beside a good table entry still fails, and so does a date
// without a time on an older version. In the row with both url and version faulty, the url is
// reported.
TEST(ManifestReader, FailuresAndTheirOrder) {
    const struct {
        const char* name;
        std::string body;
        std::string starts;  // the failure text begins with this
    } cases[] = {
        {"both version and name",
         R"({"name":"0.1.3","version":"0.1.3","url":"https://a.test/x","signature":"S"})",
         "duplicate field `version`"},
        {"no version", R"({"url":"https://a.test/x","signature":"S"})", "missing field `version`"},
        {"version null", R"({"version":null,"url":"https://a.test/x","signature":"S"})",
         "invalid type: null"},
        {"version number", R"({"version":13})", "invalid type: integer `13`"},
        {"notes number", flat("0.1.3", R"(,"notes":5)"), "invalid type: integer `5`"},
        {"signature number", R"({"version":"0.1.3","url":"https://a.test/x","signature":5})",
         "invalid type: integer"},
        {"relative url", R"({"version":"0.1.3","url":"/setup.exe","signature":"S"})",
         "invalid URL"},
        {"url and version faulty: url first",
         R"({"version":"V1","url":"setup.exe","signature":"S"})", "invalid URL"},
        {"platform entry not an object", R"({"version":"0.1.3","platforms":{"linux-x86_64":"x"}})",
         "invalid type"},
        {"platforms an array", R"({"version":"0.1.3","platforms":[]})", "invalid type: sequence"},
        {"top-level url faulty beside a table",
         R"({"version":"0.1.3","url":"nope","platforms":{"linux-x86_64":{"url":"https://a.test/l","signature":"S"}}})",
         "invalid URL"},
        {"top-level signature wrong type beside a table",
         R"({"version":"0.1.3","signature":[],"platforms":{"linux-x86_64":{"url":"https://a.test/l","signature":"S"}}})",
         "invalid type"},
        {"date without time, not newer",
         R"({"version":"0.1.0","pub_date":"2026-12-21","url":"https://a.test/x","signature":"S"})",
         "invalid value for `pub_date`: "},
        {"whole body a string", R"("0.1.3")", "invalid type: string"},
        {"whole body a number", "13", "invalid type: integer"},
        {"whole body true", "true", "invalid type: boolean"},
        {"whole body null", "null", "invalid type: null"},
        {"whole body an array", "[]", "invalid type: sequence"},
        {"capital V", flat("V0.1.3"), "unexpected character"},
        {"leading space", flat(" 0.1.3"), "unexpected character"},
        {"two numbers", flat("0.1"), "unexpected end of input"},
        {"leading zero", flat("01.1.3"), "invalid leading zero"},
        {"only v", flat("v"), "empty string"},
        {"empty", flat(""), "empty string"},
    };
    for (const auto& c : cases) {
        const Outcome o = evaluate(c.body);
        ASSERT_TRUE(o.failed) << c.name;
        EXPECT_TRUE(o.text.starts_with(c.starts)) << c.name << ": " << o.text;
        // These bodies are all well-formed JSON, so the refusal has to come from a stage after the
        // parser.
        EXPECT_FALSE(o.text.starts_with("decoding:")) << c.name;
    }
}

TEST(StrictJson, RefusesWhatIsNotOneValue) {
    // The limit on nesting lies between these two: 127 open brackets are read and 128 are refused.
    const std::string deep_ok = std::string(127, '[') + std::string(127, ']');
    const std::string too_deep = std::string(128, '[') + std::string(128, ']');
    std::string deep_objects;
    // Builds the same depth out of objects: 128 times `{"a":`, then 1, then 128 closing braces.
    // The text is otherwise well formed, so the depth alone makes it fail.
    for (int i = 0; i < 128; ++i) deep_objects += R"({"a":)";
    deep_objects += "1" + std::string(128, '}');
    EXPECT_TRUE(parse_json_strict(deep_ok).has_value());
    // Space, tab, carriage return and line feed may follow the value. A form feed may not, nor may
    // a second value, and a byte order mark in front is refused as well.
    const char* accepted[] = {"{} \t\r\n", "1", "\"x\""};
    for (const char* body : accepted) EXPECT_TRUE(parse_json_strict(body).has_value()) << body;
    const std::string refused[] = {too_deep,
                                   deep_objects,
                                   "",
                                   "   ",
                                   "<html><body>hi</body></html>",
                                   "{} x",
                                   "{}{}",
                                   "{\"a\":1,}",
                                   "\xEF\xBB\xBF{}",
                                   "{\"a\":\"\xff\"}",
                                   "{} \f",
                                   "[1,2"};
    for (const auto& body : refused)
        EXPECT_FALSE(parse_json_strict(body).has_value()) << testing::PrintToString(body);
}

// The scheme comes back in small letters whatever the input had. "?" stands in for a failure, so
// that a refused address shows up as a plain mismatch.
TEST(AbsoluteUrl, ReadsOnlyAbsoluteAddresses) {
    EXPECT_EQ(parse_absolute_url("HTTPS://example.test/a/setup.exe?x=1").value_or("?"),
              "https://example.test/a/setup.exe?x=1");
    EXPECT_TRUE(parse_absolute_url("http://127.0.0.1:8080/s").has_value());
    for (const char* bad :
         {"", "setup.exe", "/setup.exe", "//host/setup.exe", "https://", "https://exa mple.test/"})
        EXPECT_FALSE(parse_absolute_url(bad).has_value()) << bad;
}

}  // namespace
}  // namespace orvex::updates
