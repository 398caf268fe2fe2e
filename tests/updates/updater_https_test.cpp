// The updater against a local HTTPS server with its own certificate authority.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "tests/updates/support/https_server.hpp"
#include "tests/updates/support/minisign_keys.hpp"
#include "updates/updater.hpp"

namespace orvex::updates {
namespace {

using namespace std::chrono_literals;
using orvex::test::HttpsServer;
using orvex::test::Route;
using orvex::test::TestKeyPair;

// Drives the updater's check and download through real sockets and compares the exact error texts.
// A test describes its routes, starts one or more servers, then goes through the fixture's check()
// for the manifest half, or builds an Update with record() and calls download_and_verify() for the
// installer half. The fixture's key signs what the servers deliver and is also the key the updater
// is given. Trust and proxies come from environment variables, which the server's constructor,
// SetUp() and a few tests change, so the order of those steps matters.
const std::string NO_RELEASE = "Could not fetch a valid release JSON from the remote";
// The explicit length of 20 is needed because the text holds a NUL at index 3, where a plain
// conversion would stop. With the 70000 filler bytes the installer is 70020 bytes long.
const std::string INSTALLER =
    std::string("MZ\x90\x00 installer body ", 20) + std::string(70000, 'x');

class UpdaterHttps : public testing::Test {
  protected:
    void SetUp() override {
        // Clears proxy settings of the machine, and also what an earlier test left behind: the
        // proxy test does not unset its variables, and a failed assertion can leave SSL_CERT_DIR
        // set.
        for (const char* v : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
                              "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY", "SSL_CERT_DIR"})
            ::unsetenv(v);
    }

    // The version lies just below the 0.1.3 that most manifests here announce, and target and arch
    // together give the platform key linux-x86_64.
    UpdaterConfig config(std::vector<std::string> endpoints) const {
        UpdaterConfig c;
        c.endpoints = std::move(endpoints);
        c.pubkey = key.pubkey_base64();
        c.current_version = "0.1.2";
        c.target = "linux";
        c.arch = "x86_64";
        return c;
    }
    platform::Result<std::optional<Update>> check(std::vector<std::string> endpoints,
                                                  std::chrono::milliseconds timeout = 8s) const {
        auto u = Updater::create(config(std::move(endpoints)), timeout);
        // The prefix separates a refused configuration from a failed request in a test's output.
        if (!u) return platform::fail(u.error().kind, "create: " + u.error().text);
        return u->check();
    }
    // The arguments are pasted in without JSON escaping, so they must not contain quotes or
    // backslashes; URLs and base64 signatures fit.
    std::string manifest(const std::string& version, const std::string& url,
                         const std::string& signature) const {
        return R"({"version":")" + version +
               R"(","notes":"n","pub_date":"2026-12-21T10:00:00Z","platforms":{"linux-x86_64":{"url":")" +
               url + R"(","signature":")" + signature + R"("}}})";
    }
    // Builds by hand what a successful check would return, so download tests need no manifest.
    Update record(const std::string& url, const std::string& signature,
                  const std::string& version = "0.1.3") const {
        Update u;
        u.version = version;
        u.download_url = url;
        u.signature = signature;
        u.pubkey = key.pubkey_base64();
        // Bounds a hanging download; tests of the deadline set a shorter one.
        u.timeout = 20s;
        return u;
    }

    // The test framework builds a new fixture for each test, so no two tests share a key.
    TestKeyPair key = TestKeyPair::generate();
};

Route json_route(std::string path, std::string body, int status = 200) {
    Route r;
    r.path = std::move(path);
    r.status = status;
    r.body = std::move(body);
    r.headers = {{"Content-Type", "application/json"}};
    return r;
}

// ---- check ----

TEST_F(UpdaterHttps, ConfigurationIsCheckedWhenCreated) {
    EXPECT_EQ(Updater::create(config({}), 8s).error().text,
              "Updater does not have any endpoints set.");
    // Each bad address stands second, behind a good one, so checking only the first endpoint would
    // not pass. "httpss" catches a mere prefix comparison, and the address without a scheme must
    // be refused too.
    for (const char* insecure : {"http://u.test/updates/latest.json", "ftp://u.test/l.json",
                                 "u.test/l.json", "httpss://u.test/l.json"}) {
        auto r = Updater::create(config({"https://ok.test/l.json", insecure}), 8s);
        ASSERT_FALSE(r.has_value()) << insecure;
        EXPECT_EQ(r.error().text,
                  "The configured updater endpoint must use a secure protocol like `https`.");
    }
    // Schemes compare without regard to case.
    EXPECT_TRUE(Updater::create(config({"HTTPS://u.test/updates/latest.json"}), 8s).has_value());
}

TEST_F(UpdaterHttps, NoContentMeansNoUpdate) {
    // The body is not JSON, so the test fails if a 204 answer is parsed at all.
    Route with_body = json_route("/with", "ignored", 204);
    HttpsServer server({json_route("/empty", "", 204), with_body});
    for (const char* path : {"/empty", "/with"}) {
        auto r = check({server.url(path)});
        // The streamed text is evaluated only when the assertion fails, so error() is read only
        // when there is an error.
        ASSERT_TRUE(r.has_value()) << path << ": " << r.error().text;
        EXPECT_FALSE(r->has_value()) << path;
    }
}

TEST_F(UpdaterHttps, ManifestGivesTheUpdateRecordAndTheRequestIsLean) {
    // The version is announced with a leading v, which the record must no longer have.
    HttpsServer server(
        {json_route("/updates/latest.json",
                    manifest("v0.1.3", "https://dl.example.test/setup.exe", "SIGTEXT"))});
    auto r = check({server.url("/updates/latest.json")});
    ASSERT_TRUE(r.has_value()) << r.error().text;
    ASSERT_TRUE(r->has_value());
    // The first star opens the result, the second the optional update.
    const Update& u = **r;
    EXPECT_EQ(u.version, "0.1.3");
    EXPECT_EQ(u.download_url, "https://dl.example.test/setup.exe");
    EXPECT_EQ(u.signature, "SIGTEXT");
    EXPECT_EQ(u.pubkey, key.pubkey_base64());
    // The signed version is demanded without being configured, and no download deadline is set:
    // the caller chooses that one.
    EXPECT_TRUE(u.require_signed_version);
    EXPECT_FALSE(u.timeout.has_value());

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/updates/latest.json");
    EXPECT_EQ(requests[0].header("accept").value_or(""), "application/json");
    EXPECT_TRUE(requests[0].header("user-agent").value_or("").starts_with("orvex-updater/"));
    // Names are lowered before comparing because header names have no fixed case. The exact set
    // means that any extra header the client starts to send fails the test.
    std::set<std::string> names;
    for (const auto& [k, v] : requests[0].headers) {
        std::string lower;
        for (char c : k) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        names.insert(lower);
    }
    EXPECT_EQ(names, (std::set<std::string>{"host", "user-agent", "accept"}));
}

TEST_F(UpdaterHttps, NotNewerIsNoUpdate) {
    // Offers exactly the current version, the edge at which an update must not be reported.
    HttpsServer server(
        {json_route("/l.json", manifest("0.1.2", "https://dl.example.test/s.exe", "S"))});
    auto r = check({server.url("/l.json")});
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_FALSE(r->has_value());
}

TEST_F(UpdaterHttps, PlaceholdersReachTheServer) {
    // The route stands at the path with all values filled in, so a placeholder left as it was
    // would miss it.
    HttpsServer server({json_route("/linux/x86_64/0.1.2", "", 204)});
    // The arch placeholder has its braces percent-encoded, as a URL parser may leave them, and
    // must still be replaced. The version appears in the path and in the query, so one replacement
    // is not enough.
    auto r =
        check({server.base() + "/{{target}}/%7B%7Barch%7D%7D/"
                               "{{current_version}}?kind={{bundle_type}}&v={{current_version}}"});
    ASSERT_TRUE(r.has_value()) << r.error().text;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/linux/x86_64/0.1.2?kind=unknown&v=0.1.2");
}

TEST_F(UpdaterHttps, FailingStatusesAndBodies) {
    // For /noplatform the 12 characters of linux-x86_64 are replaced in a finished manifest; the
    // offset is looked up in a second, identical string, so it fits the first.
    HttpsServer server(
        {json_route("/304", "", 304), json_route("/404", "{}", 404),
         json_route("/500", "oops", 500), json_route("/html", "<html><body>Not JSON</body></html>"),
         json_route("/empty", ""), json_route("/trailing", R"({"version":"0.1.3"} x)"),
         json_route("/wrongtype", "[1]"),
         json_route(
             "/duplicate",
             R"({"name":"0.1.3","version":"0.1.3","url":"https://a.test/x","signature":"S"})"),
         json_route("/noplatform",
                    manifest("0.1.3", "https://a.test/x", "S")
                        .replace(manifest("0.1.3", "https://a.test/x", "S").find("linux-x86_64"),
                                 12, "linux-aarch64"))});
    // An unsuccessful status gives one fixed text whatever the body holds, even the valid JSON
    // under /404. A successful answer with an empty body is a decoding error and not "no update",
    // which only 204 means. In /duplicate, name and version count as the same field.
    const struct {
        const char* path;
        std::string text;
    } cases[] = {
        {"/304", NO_RELEASE},
        {"/404", NO_RELEASE},
        {"/500", NO_RELEASE},
        {"/html", "error decoding response body for url (" + server.url("/html") + ")"},
        {"/empty", "error decoding response body for url (" + server.url("/empty") + ")"},
        {"/trailing", "error decoding response body for url (" + server.url("/trailing") + ")"},
        {"/wrongtype", "invalid type: sequence, expected a release manifest object"},
        {"/duplicate", "duplicate field `version`"},
        {"/noplatform",
         "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response "
         "`platforms` object"},
    };
    for (const auto& c : cases) {
        auto r = check({server.url(c.path)});
        ASSERT_FALSE(r.has_value()) << c.path;
        EXPECT_EQ(r.error().text, c.text) << c.path;
    }
}

// Makes hops + 1 routes: with 2 hops, /r0 answers 302 to /r1, /r1 answers 301 to /r2, and /r2
// delivers the body.
std::vector<Route> redirect_chain(int hops, const std::string& final_body) {
    std::vector<Route> routes;
    for (int i = 0; i < hops; ++i) {
        Route r;
        r.path = "/r" + std::to_string(i);
        r.status = i % 2 ? 301 : 302;
        // The port is not known until the server runs, so the address is left for the server to
        // fill in.
        r.headers = {{"Location", "@BASE@/r" + std::to_string(i + 1)}};
        r.body = "<a href=\"@BASE@/r" + std::to_string(i + 1) +
                 "\">moved</a>";  // bodies of hops are skipped
        routes.push_back(r);
    }
    routes.push_back(json_route("/r" + std::to_string(hops), final_body));
    return routes;
}

TEST_F(UpdaterHttps, RedirectsUpToTen) {
    const std::string body = manifest("0.1.3", "https://a.test/x", "S");
    // One hop and the highest number allowed.
    for (int hops : {1, 10}) {
        HttpsServer server(redirect_chain(hops, body));
        auto r = check({server.url("/r0")});
        ASSERT_TRUE(r.has_value()) << hops << ": " << r.error().text;
        EXPECT_TRUE(r->has_value()) << hops;
    }
    // The eleventh hop is one too many. The error names the address first asked for, not the hop
    // where following stopped.
    HttpsServer server(redirect_chain(11, body));
    auto r = check({server.url("/r0")});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, "error following redirect for url (" + server.url("/r0") + ")");
}

TEST_F(UpdaterHttps, RedirectToAnUnusableTarget) {
    Route hop;
    hop.path = "/hop";
    hop.status = 302;
    // A scheme the client cannot follow, on a host that does exist.
    hop.headers = {{"Location", "gopher://localhost/setup.exe"}};
    HttpsServer server({hop});
    auto r = check({server.url("/hop")});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, "error following redirect for url (" + server.url("/hop") + ")");
    // The installer download has to treat the hop the same way. The signature is a valid one, so
    // it cannot be what fails.
    auto d = download_and_verify(
        record(server.url("/hop"), key.signature_base64(INSTALLER, "version:0.1.3")));
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().text, "error following redirect for url (" + server.url("/hop") + ")");
}

TEST_F(UpdaterHttps, NoAnswerNamesTheAddress) {
    // Accepts the connection and reads the request, so only the deadline can end the wait.
    Route silent;
    silent.path = "/silent";
    silent.stall_head = true;
    HttpsServer server({silent});
    // Both certificate cases answer 204 on this route, so a client that skipped verification would
    // report success and fail the test.
    HttpsServer untrusted({json_route("/l.json", "", 204)}, {HttpsServer::Certificate::Untrusted});
    HttpsServer wrong_host({json_route("/l.json", "", 204)}, {HttpsServer::Certificate::WrongHost});
    const std::string unreachable =
        "https://localhost:" + std::to_string(orvex::test::unused_port()) + "/l.json";
    // Five different causes, from a silent server to a name that cannot resolve (.invalid is
    // reserved for that), must give the same text with the address in it.
    for (const std::string& url :
         {server.url("/silent"), untrusted.url("/l.json"), wrong_host.url("/l.json"), unreachable,
          std::string("https://no-such-host.invalid/l.json")}) {
        const auto start = std::chrono::steady_clock::now();
        auto r = check({url}, 1500ms);
        ASSERT_FALSE(r.has_value()) << url;
        EXPECT_EQ(r.error().text, "error sending request for url (" + url + ")");
        // Far above the 1.5 second deadline to allow for slow machines, yet low enough to notice a
        // missing one.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 6s)
            << "the deadline was not applied: " << url;
    }
}

// The trust store is found as OpenSSL programs find it: SSL_CERT_FILE, then SSL_CERT_DIR.
TEST_F(UpdaterHttps, TrustStoreFromTheEnvironment) {
    // Has to be built before the variables are changed, because its constructor points
    // SSL_CERT_FILE at the right authority.
    HttpsServer server({json_route("/l.json", "", 204)});
    const auto certs = orvex::test::certificate_dir();
    const auto hashed = certs / "hashed";
    std::filesystem::create_directories(hashed);
    // The folder lives as long as the process, so when the test is repeated in one process the
    // copy is already there and must be replaced.
    std::filesystem::copy_file(HttpsServer::ca_file(), hashed / "ca.pem",
                               std::filesystem::copy_options::overwrite_existing);
    // OpenSSL finds certificates in a folder by names made from a hash of the subject; rehash
    // creates those links, and without them ca.pem would not be found.
    ASSERT_EQ(std::system(("openssl rehash " + hashed.string() + " >/dev/null 2>&1").c_str()), 0);
    const std::string other_file = (certs / "untrusted.pem").string();

    ::setenv("SSL_CERT_FILE", other_file.c_str(), 1);
    // SSL_CERT_FILE now names a file that does not vouch for this server, and no folder is set, so
    // the request must fail.
    auto refused = check({server.url("/l.json")}, 3s);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text,
              "error sending request for url (" + server.url("/l.json") + ")");

    ::setenv("SSL_CERT_DIR", hashed.c_str(), 1);
    // SSL_CERT_FILE still names the wrong file here. Success therefore shows that the folder is
    // consulted as well, not only when the file is unset. Both variables are put back afterwards.
    auto accepted = check({server.url("/l.json")}, 3s);
    EXPECT_TRUE(accepted.has_value()) << accepted.error().text;
    ::unsetenv("SSL_CERT_DIR");
    ::setenv("SSL_CERT_FILE", HttpsServer::ca_file().c_str(), 1);
}

TEST_F(UpdaterHttps, DeadlineAlsoBoundsTheBody) {
    // A complete, valid manifest, so only the stall can make the check fail.
    Route stalling =
        json_route("/slow", R"({"version":"0.1.3","url":"https://a.test/x","signature":"S"})");
    // The head and 10 bytes arrive, so the request itself has succeeded and the failure is
    // reported as one of decoding, unlike a server that never answers.
    stalling.stall_body_after = 10;
    HttpsServer server({stalling});
    auto r = check({server.url("/slow")}, 1500ms);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, "error decoding response body for url (" + server.url("/slow") + ")");
}

// A manifest is small: a body past the limit fails as no answer, announced or not, and the
// next endpoint is still asked.
TEST_F(UpdaterHttps, ManifestBodyPastTheLimitIsNoAnswer) {
    // The size is steered by the notes alone: each n adds one byte, since it needs no escaping.
    // Unannounced bodies leave out the length, so the client can only notice the excess while
    // reading.
    auto padded = [&](std::string path, std::size_t notes, bool announced) {
        Route r = json_route(std::move(path), R"({"version":"0.1.3","notes":")" +
                                                  std::string(notes, 'n') +
                                                  R"(","url":"https://a.test/x","signature":"S"})");
        r.omit_length = !announced;
        return r;
    };
    // Size of the manifest with empty notes, 71 bytes. Subtracting it makes /at-limit exactly
    // MANIFEST_BODY_LIMIT bytes long and the /over bodies one byte longer.
    const std::size_t frame = padded("/", 0, true).body.size();
    HttpsServer server({padded("/at-limit", MANIFEST_BODY_LIMIT - frame, true),
                        padded("/over", MANIFEST_BODY_LIMIT - frame + 1, true),
                        padded("/over-unannounced", MANIFEST_BODY_LIMIT - frame + 1, false),
                        padded("/huge", 8 * MANIFEST_BODY_LIMIT, true),
                        json_route("/204", "", 204)});
    const struct {
        const char* path;
        bool accepted;
    } cases[] = {
        {"/at-limit", true}, {"/over", false}, {"/over-unannounced", false}, {"/huge", false}};
    for (const auto& c : cases) {
        auto r = check({server.url(c.path)}, 3s);
        if (c.accepted) {
            ASSERT_TRUE(r.has_value()) << c.path << ": " << r.error().text;
            // The body at the limit must be read whole and yield its update, so the limit itself
            // is still allowed.
            EXPECT_TRUE(r->has_value()) << c.path;
        } else {
            ASSERT_FALSE(r.has_value()) << c.path;
            EXPECT_EQ(r.error().text, "error sending request for url (" + server.url(c.path) + ")");
        }
    }
    // Shows that the oversized manifest does not end the check: the 204 of the second endpoint
    // decides the result.
    auto next = check({server.url("/huge"), server.url("/204")}, 3s);
    ASSERT_TRUE(next.has_value()) << next.error().text;
    EXPECT_FALSE(next->has_value());
}

TEST_F(UpdaterHttps, SystemProxyFromTheEnvironment) {
    HttpsServer server({json_route("/l.json", "", 204)});
    // Nothing listens at the proxy, so a request that really goes through it must fail, while one
    // that ignores the setting would reach the server.
    const std::string proxy = "http://127.0.0.1:" + std::to_string(orvex::test::unused_port());
    ::setenv("HTTPS_PROXY", proxy.c_str(), 1);
    auto r = check({server.url("/l.json")}, 3s);
    ASSERT_FALSE(r.has_value());
    // The error names the address asked for, not the proxy.
    EXPECT_EQ(r.error().text, "error sending request for url (" + server.url("/l.json") + ")");
    ::setenv("NO_PROXY", "localhost", 1);
    // HTTPS_PROXY is still set, so only the NO_PROXY entry for localhost can make this request
    // succeed.
    auto direct = check({server.url("/l.json")}, 3s);
    EXPECT_TRUE(direct.has_value()) << direct.error().text;
}

TEST_F(UpdaterHttps, SeveralEndpoints) {
    // Each route stands for one way an endpoint can end its turn: no update, a bad status, JSON of
    // the wrong shape, no JSON, a release, or a release without an address.
    HttpsServer server({json_route("/204", "", 204), json_route("/500", "", 500),
                        json_route("/notmanifest", R"({"hello":"world"})"),
                        json_route("/notjson", "nope"),
                        json_route("/release", manifest("0.1.3", "https://a.test/x", "S")),
                        json_route("/flatnourl", R"({"version":"0.1.3","signature":"S"})")});
    const std::string down =
        "https://localhost:" + std::to_string(orvex::test::unused_port()) + "/l.json";
    const std::string down_text = "error sending request for url (" + down + ")";
    // An unset failure means the check must succeed, and update then says whether it finds a
    // release. An unreachable endpoint and a 500 give the unreachable one's text in either order,
    // so a bad status does not replace a recorded error. JSON that is no usable manifest lets the
    // next endpoint try, while a body that is not JSON, or an address that cannot be parsed, stops
    // the check.
    const struct {
        const char* name;
        std::vector<std::string> endpoints;
        std::optional<std::string> failure;
        bool update = false;
    } cases[] = {
        {"unreachable then 204", {down, server.url("/204")}, std::nullopt},
        {"500 then unreachable", {server.url("/500"), down}, down_text},
        {"unreachable then 500", {down, server.url("/500")}, down_text},
        {"not a manifest then 204", {server.url("/notmanifest"), server.url("/204")}, std::nullopt},
        {"not a manifest then unreachable", {server.url("/notmanifest"), down}, down_text},
        {"not a manifest only", {server.url("/notmanifest")}, "missing field `version`"},
        {"flat layout without url then 204",
         {server.url("/flatnourl"), server.url("/204")},
         std::nullopt},
        {"flat layout without url then unreachable", {server.url("/flatnourl"), down}, down_text},
        {"flat layout without url only",
         {server.url("/flatnourl")},
         "the `url` field was not set on the updater response"},
        {"not JSON stops the check",
         {server.url("/notjson"), server.url("/release")},
         "error decoding response body for url (" + server.url("/notjson") + ")"},
        {"unreachable then a release", {down, server.url("/release")}, std::nullopt, true},
        {"a release ends the loop", {server.url("/release"), down}, std::nullopt, true},
        {"unparsable address stops the check",
         {"https://[broken/l.json", server.url("/204")},
         "invalid URL"},
    };
    for (const auto& c : cases) {
        auto r = check(c.endpoints, 3s);
        if (c.failure) {
            ASSERT_FALSE(r.has_value()) << c.name;
            // Only the start is compared, so a case may leave out detail that follows, as with
            // "invalid URL".
            EXPECT_TRUE(r.error().text.starts_with(*c.failure)) << c.name << ": " << r.error().text;
        } else {
            ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().text;
            EXPECT_EQ(r->has_value(), c.update) << c.name;
        }
    }
    // The unparsable address stopped the check before the second endpoint was asked.
    std::size_t asked_204 = 0;
    // Adds one for each request to /204, since a true comparison counts as 1.
    for (const auto& q : server.requests()) asked_204 += q.path == "/204";
    // Four cases list /204, but only three reach it: after the unreachable endpoint, after the
    // wrong JSON and after the flat layout without an address.
    EXPECT_EQ(asked_204, 3u);
}

// ---- download ----

Route installer_route(std::string path, const std::string& bytes, int status = 200) {
    Route r;
    r.path = std::move(path);
    r.status = status;
    r.body = bytes;
    // The installer holds bytes that are not valid UTF-8, which the routes file could not carry as
    // text.
    r.binary = true;
    return r;
}

TEST_F(UpdaterHttps, DownloadsAndVerifiesBothAlgorithms) {
    HttpsServer server({installer_route("/setup.exe", INSTALLER)});
    // The flag selects whether the signature covers a hash of the installer or the installer
    // itself; the updater must accept both from the same key.
    for (bool prehashed : {true, false}) {
        auto r = download_and_verify(
            record(server.url("/setup.exe"),
                   key.signature_base64(INSTALLER, "file:setup.exe\tversion:0.1.3", prehashed)));
        ASSERT_TRUE(r.has_value()) << r.error().text;
        // Compares every byte, so a body cut at the NUL near its start would show.
        EXPECT_EQ(std::string(r->begin(), r->end()), INSTALLER);
    }
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].header("accept").value_or(""), "application/octet-stream");
    // Asking for an encoding could bring back a compressed body, while the signature is over the
    // installer's own bytes.
    EXPECT_FALSE(requests[0].header("accept-encoding").has_value());
}

TEST_F(UpdaterHttps, DownloadRefusals) {
    // Its random id differs as well, so the mismatch is reported as a different key and not as a
    // failed verification.
    TestKeyPair other = TestKeyPair::generate();
    HttpsServer server({installer_route("/setup.exe", INSTALLER)});
    const std::string url = server.url("/setup.exe");
    const std::string good = key.signature_base64(INSTALLER, "version:0.1.3");
    // In each case the server delivers the same good installer; only the signature text changes.
    // "Other bytes" is signed by the right key over one more character, so the key id matches and
    // the cryptographic check has to catch it. In the last case symbol 10 is the line feed, and
    // its offset equals the length of the good text because it comes right after it.
    const struct {
        const char* name;
        Update update;
        std::string text;
    } cases[] = {
        {"other key", record(url, other.signature_base64(INSTALLER, "version:0.1.3")),
         "The signature was created with a different key than the one provided"},
        {"other bytes", record(url, key.signature_base64(INSTALLER + "!", "version:0.1.3")),
         "The signature verification failed"},
        {"signed for another version",
         record(url, key.signature_base64(INSTALLER, "version:0.1.4")),
         "The update was signed for version 0.1.4 but the update endpoint announced version 0.1.3. "
         "The endpoint "
         "response may have been tampered with to force installing a different release."},
        {"no version field", record(url, key.signature_base64(INSTALLER, "file:setup.exe")),
         "The update signature does not specify the version it was signed for, which "
         "`requireSignedVersion` "
         "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`."},
        {"line break after the signature", record(url, good + "\n"),
         "Invalid symbol 10, offset " + std::to_string(good.size()) + "."},
    };
    for (const auto& c : cases) {
        auto r = download_and_verify(c.update);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().text, c.text) << c.name;
    }
    // Same signature as in the case without a version field, now accepted because the demand is
    // switched off; the bytes are still verified.
    Update lax = record(url, key.signature_base64(INSTALLER, "file:setup.exe"));
    lax.require_signed_version = false;
    EXPECT_TRUE(download_and_verify(lax).has_value());
}

TEST_F(UpdaterHttps, DownloadStatuses) {
    const std::string sig = key.signature_base64(INSTALLER, "version:0.1.3");
    // A signature over zero bytes, for a 204 answer.
    const std::string empty_sig = key.signature_base64("", "version:0.1.3");
    HttpsServer server({installer_route("/404", "missing", 404),
                        installer_route("/500", "boom", 500), installer_route("/599", "", 599),
                        installer_route("/204", "", 204), installer_route("/201", INSTALLER, 201)});
    // Statuses outside the success range are reported as such, before the signature matters. 204
    // counts as success with an empty body: the installer's signature fails on it, and the one
    // made over nothing passes. 599 has no standard reason phrase, which the text has to survive.
    const struct {
        const char* path;
        std::string signature;
        std::optional<std::string> text;
    } cases[] = {
        {"/404", sig, "`Download request failed with status: 404 Not Found`"},
        {"/500", sig, "`Download request failed with status: 500 Internal Server Error`"},
        {"/599", sig, "`Download request failed with status: 599 <unknown status code>`"},
        {"/204", sig, "The signature verification failed"},
        {"/204", empty_sig, std::nullopt},
        {"/201", sig, std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = download_and_verify(record(server.url(c.path), c.signature));
        if (c.text) {
            ASSERT_FALSE(r.has_value()) << c.path;
            EXPECT_EQ(r.error().text, *c.text) << c.path;
        } else {
            EXPECT_TRUE(r.has_value()) << c.path << ": " << r.error().text;
        }
    }
}

TEST_F(UpdaterHttps, DownloadFollowsRedirectsToAnotherHttpsHostAndFetchesPlainHttp) {
    HttpsServer files({installer_route("/setup.exe", INSTALLER)});
    // The second value turns TLS off for this server.
    HttpsServer plain({installer_route("/setup.exe", INSTALLER)},
                      {HttpsServer::Certificate::Trusted, true});
    // Redirects to another server of this test, so the client has to open a new connection to a
    // different port.
    Route hop;
    hop.path = "/latest/setup.exe";
    hop.status = 302;
    hop.headers = {{"Location", files.url("/setup.exe")}};
    HttpsServer front({hop});
    const std::string sig = key.signature_base64(INSTALLER, "version:0.1.3");
    // Plain http is accepted when it is the address in the record itself; reaching it through a
    // hop from https is refused, as the next test shows.
    for (const std::string& url : {front.url("/latest/setup.exe"), plain.url("/setup.exe")}) {
        auto r = download_and_verify(record(url, sig));
        EXPECT_TRUE(r.has_value()) << url << ": " << r.error().text;
    }
}

// A hop from https to plain http would hand the answer to anyone on the path, so the request
// fails there and the plain server is never asked, for the manifest as for the installer.
TEST_F(UpdaterHttps, RedirectsLeadOnlyToHttps) {
    const std::string sig = key.signature_base64(INSTALLER, "version:0.1.3");
    // Everything on the plain server is valid and properly signed, so following the hop would end
    // in success and fail the test.
    HttpsServer plain({json_route("/latest.json", manifest("0.1.3", "https://a.test/x", sig)),
                       installer_route("/setup.exe", INSTALLER)},
                      {HttpsServer::Certificate::Trusted, true});
    auto hop = [](std::string path, std::string to) {
        Route r;
        r.path = std::move(path);
        r.status = 301;
        r.headers = {{"Location", std::move(to)}};
        return r;
    };
    // The third route goes first to /setup.exe on this https server and from there to plain http,
    // so the rule has to hold at every hop, not just the first.
    HttpsServer front({hop("/latest.json", plain.url("/latest.json")),
                       hop("/setup.exe", plain.url("/setup.exe")),
                       hop("/via-https", "@BASE@/setup.exe")});
    auto checked = check({front.url("/latest.json")});
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().text,
              "error following redirect for url (" + front.url("/latest.json") + ")");
    auto downloaded = download_and_verify(record(front.url("/setup.exe"), sig));
    ASSERT_FALSE(downloaded.has_value());
    EXPECT_EQ(downloaded.error().text,
              "error following redirect for url (" + front.url("/setup.exe") + ")");
    // The error names /via-https, where the download began, although the refused step is the
    // second one.
    auto chained = download_and_verify(record(front.url("/via-https"), sig));
    ASSERT_FALSE(chained.has_value());
    EXPECT_EQ(chained.error().text,
              "error following redirect for url (" + front.url("/via-https") + ")");
    // An error alone could also come after the plain server was asked; its empty log rules that
    // out. Requests to the front server are in the same file but carry another port.
    EXPECT_TRUE(plain.requests().empty());
}

// The installer is held in memory until it is verified; a body past the cap ends the download
// as soon as it passes it, and at once when its length says it will.
TEST_F(UpdaterHttps, DownloadPastTheCapIsRefused) {
    const std::string sig = key.signature_base64(INSTALLER, "version:0.1.3");
    // Without a length the excess shows only while the body is being read.
    Route unannounced = installer_route("/unannounced", INSTALLER);
    unannounced.omit_length = true;
    // Announces one byte more than the cap, then sends nothing: only the head can refuse it.
    Route announced = installer_route("/announced", INSTALLER);
    announced.content_length = std::to_string(INSTALLER.size());
    announced.stall_body_after = 0;
    Route huge_length = installer_route("/huge-length", INSTALLER);
    // Too large for 64 bits. It has to count as past the cap, not as a malformed length or a
    // wrapped-around small number.
    huge_length.content_length = "99999999999999999999999";
    huge_length.stall_body_after = 0;
    // The body of this error page is also past the cap, yet the status has to be what is reported.
    Route missing = installer_route("/404", std::string(INSTALLER.size(), 'm'), 404);
    HttpsServer server(
        {installer_route("/exact", INSTALLER), unannounced, announced, huge_length, missing});
    // One byte below the installer's size, 70019 against 70020, so the refusals happen at the
    // edge.
    const std::size_t cap = INSTALLER.size() - 1;
    const auto too_large = [&](const char* path) {
        return "The installer at " + server.url(path) + " is larger than " + std::to_string(cap) +
               " bytes, the most this build downloads.";
    };
    // The first case sets the cap to the exact size, which must still be allowed.
    const struct {
        const char* path;
        std::size_t cap;
        std::optional<std::string> text;
    } cases[] = {
        {"/exact", INSTALLER.size(), std::nullopt},
        {"/exact", cap, too_large("/exact")},
        {"/unannounced", cap, too_large("/unannounced")},
        {"/announced", cap, too_large("/announced")},
        {"/huge-length", cap, too_large("/huge-length")},
        {"/404", cap, "`Download request failed with status: 404 Not Found`"},
    };
    for (const auto& c : cases) {
        Update u = record(server.url(c.path), sig);
        u.installer_limit = c.cap;
        // A stalled route that is not refused by its length runs into this deadline and gives a
        // different text, so the comparison below fails.
        u.timeout = 5s;
        auto r = download_and_verify(u);
        if (c.text) {
            ASSERT_FALSE(r.has_value()) << c.path;
            EXPECT_EQ(r.error().text, *c.text) << c.path;
        } else {
            ASSERT_TRUE(r.has_value()) << c.path << ": " << r.error().text;
            EXPECT_EQ(r->size(), INSTALLER.size());
        }
    }
}

TEST_F(UpdaterHttps, TheCheckPassesTheCapToItsUpdate) {
    HttpsServer server(
        {json_route("/l.json", manifest("0.1.3", "https://dl.example.test/s.exe", "S"))});
    UpdaterConfig c = config({server.url("/l.json")});
    // An arbitrary number that can reach the update only by being carried through create() and
    // check().
    c.installer_limit = 12345;
    auto u = Updater::create(std::move(c), 8s);
    ASSERT_TRUE(u.has_value()) << u.error().text;
    auto r = u->check();
    // The second test runs only if the first holds, so an error result is never opened as an
    // optional.
    ASSERT_TRUE(r.has_value() && r->has_value());
    EXPECT_EQ((*r)->installer_limit, 12345u);
}

// The body is framed as HTTP/1.1 frames it; without a length it runs to the close.
TEST_F(UpdaterHttps, ContentLengthFraming) {
    const std::string sig = key.signature_base64(INSTALLER, "version:0.1.3");
    // The body is the same each time; only what the head says about its length changes.
    auto with_length = [](std::string path, std::optional<std::string> length, bool omit) {
        Route r = installer_route(std::move(path), INSTALLER);
        r.content_length = std::move(length);
        r.omit_length = omit;
        return r;
    };
    HttpsServer server({with_length("/none", std::nullopt, true),
                        with_length("/larger", std::to_string(INSTALLER.size() + 10), false),
                        with_length("/smaller", std::to_string(INSTALLER.size() - 10), false),
                        with_length("/words", "a lot", false)});
    // Without a length the body runs to the close and verifies. Ten bytes too many announced means
    // the connection ends early, a decoding error. Ten too few cuts the installer to 70010 bytes,
    // which arrive without complaint but fail the signature. A length that is not a number spoils
    // the head, so it counts as a failed request.
    const struct {
        const char* path;
        std::optional<std::string> text;
    } cases[] = {
        {"/none", std::nullopt},
        {"/larger", "error decoding response body"},
        {"/smaller", "The signature verification failed"},
        {"/words", "error sending request for url (" + server.url("/words") + ")"},
    };
    for (const auto& c : cases) {
        auto r = download_and_verify(record(server.url(c.path), sig));
        if (c.text) {
            ASSERT_FALSE(r.has_value()) << c.path;
            EXPECT_EQ(r.error().text, *c.text) << c.path;
        } else {
            EXPECT_TRUE(r.has_value()) << c.path << ": " << r.error().text;
        }
    }
}

TEST_F(UpdaterHttps, DownloadDeadline) {
    Route stalled = installer_route("/stall", INSTALLER);
    // Sends 1000 of the 70020 bytes, so the deadline expires in the middle of the body.
    stalled.stall_body_after = 1000;
    Route silent;
    silent.path = "/silent";
    silent.stall_head = true;
    HttpsServer server({stalled, silent});
    const std::string sig = key.signature_base64(INSTALLER, "version:0.1.3");
    Update body = record(server.url("/stall"), sig);
    body.timeout = 1500ms;
    // Once the head has arrived the text names no address; a download that never gets a head does
    // name it, as the second half shows.
    EXPECT_EQ(download_and_verify(body).error().text, "error decoding response body");
    Update head = record(server.url("/silent"), sig);
    head.timeout = 1500ms;
    EXPECT_EQ(download_and_verify(head).error().text,
              "error sending request for url (" + server.url("/silent") + ")");
}

TEST_F(UpdaterHttps, CheckThenDownload) {
    const std::string sig = key.signature_base64(INSTALLER, "version:0.1.3");
    // The manifest's download address also uses the placeholder, as the port is unknown when it is
    // written. The version has a leading v here but not in the signed comment, so the download
    // passes only if the check removed it.
    HttpsServer server(
        {json_route("/updates/latest.json", manifest("v0.1.3", "@BASE@/setup.exe", sig)),
         installer_route("/setup.exe", INSTALLER)});
    auto r = check({server.url("/updates/latest.json")});
    ASSERT_TRUE(r.has_value()) << r.error().text;
    ASSERT_TRUE(r->has_value());
    // A copy, because the deadline has to be added: the check leaves it unset.
    Update u = **r;
    u.timeout = 180s;
    auto bytes = download_and_verify(u);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().text;
    EXPECT_EQ(bytes->size(), INSTALLER.size());
}

}  // namespace
}  // namespace orvex::updates
