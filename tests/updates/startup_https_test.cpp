// The whole start-up run against the local HTTPS server: the real updater, a signed fake
// installer, the per-user updates folder and the started process.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/updates/startup_test_support.hpp"
#include "tests/updates/support/https_server.hpp"
#include "tests/updates/support/minisign_keys.hpp"
#include "updates/startup_update.hpp"

namespace {

using namespace orvex::updates;
using namespace orvex::test;
using orvex::platform::Error;

class RecordingChannel final : public UpdateStatusChannel {
  public:
    bool send(const std::string& json_text) override {
        messages.push_back(json_text);
        return true;
    }
    std::vector<std::string> messages;
};

// The handle as the shell would give it, with the executable placed in the test's folder.
class InstalledApp final : public AppHandle {
  public:
    InstalledApp(UpdaterConfig config, fs::path executable)
        : config_(std::move(config)), executable_(std::move(executable)) {}
    const UpdaterConfig& updater_config() const override { return config_; }
    std::string identifier() const override { return "com.orvex.hub2"; }
    void request_exit(int code) override { exits.push_back(code); }
    std::expected<fs::path, Error> executable_path() const override { return executable_; }
    std::vector<std::string> command_line() const override { return {executable_.string()}; }
    std::vector<int> exits;

  private:
    UpdaterConfig config_;
    fs::path executable_;
};

Route route(std::string path, std::string body, int status = 200, bool binary = false) {
    Route r;
    r.path = std::move(path);
    r.status = status;
    r.body = std::move(body);
    r.binary = binary;
    return r;
}

class StartupHttps : public ::testing::Test {
  protected:
    void SetUp() override {
        // Proxy variables could send the loopback requests somewhere else, and SSL_CERT_DIR could
        // bring in authorities beside the one the test server sets through SSL_CERT_FILE.
        for (const char* v : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
                              "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY", "SSL_CERT_DIR"}) {
            ::unsetenv(v);
        }
        ::setenv("XDG_CACHE_HOME", (scratch.path() / "cache").c_str(), 1);
        // The marker is left to the tests, and the cache folder is not made, so a test can show
        // that a run staged nothing by `updates` not existing.
        fs::create_directories(install);
    }

    // The values are pasted in without JSON escaping, so they must hold no quote or backslash;
    // base64 signatures and plain version numbers meet this.
    std::string manifest(const std::string& version, const std::string& signature) const {
        return R"({"version":")" + version +
               R"(","pub_date":"2026-12-21T10:00:00Z","platforms":{"linux-x86_64":{"url":"@BASE@/download/setup.exe","signature":")" +
               signature + R"("}}})";
    }
    // The server must already run, because its port is part of the endpoint. Target and arch
    // together match the manifest's key linux-x86_64, and 0.1.2 is older than the 0.2.0 that the
    // update tests announce.
    InstalledApp app_for(const HttpsServer& server) const {
        UpdaterConfig config;
        config.endpoints = {server.url("/updates/latest.json")};
        config.pubkey = key.pubkey_base64();
        config.require_signed_version = true;
        config.current_version = "0.1.2";
        config.target = "linux";
        config.arch = "x86_64";
        return InstalledApp(std::move(config), install / "orvex-hub");
    }
    [[nodiscard]] std::string installer_text() const {
        const auto bytes = installer.bytes();
        return {bytes.begin(), bytes.end()};
    }

    // install, updates and installer take their paths from scratch, so it has to be declared
    // first. On destruction the order is reversed: the installer is released before its folder is
    // removed.
    ScratchFolder scratch;
    fs::path install = scratch.path() / "Orvex Hub";
    fs::path updates = scratch.path() / "cache" / "com.orvex.hub2" / "updates";
    TestKeyPair key = TestKeyPair::generate();
    FakeInstaller installer{scratch.path()};
    RecordingChannel status;
};

TEST_F(StartupHttps, FromNoMarkerToAStartedInstallerAndTheExitRequest) {
    const auto signature = key.signature_base64(installer_text(), "timestamp:1\tversion:0.2.0");
    HttpsServer server({route("/updates/latest.json", manifest("v0.2.0", signature)),
                        route("/download/setup.exe", installer_text(), 200, true)});
    auto app = app_for(server);

    auto without_marker = run_startup_update(app, status);
    ASSERT_TRUE(without_marker) << without_marker.error().text;
    EXPECT_FALSE(*without_marker);
    EXPECT_TRUE(server.requests().empty()) << "no request without the marker";

    write_file(install / "orvex-hub-installed.ini", "");
    auto result = run_startup_update(app, status);
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_TRUE(*result);
    EXPECT_EQ(app.exits, std::vector<int>{0});
    EXPECT_EQ(status.messages,
              (std::vector<std::string>{"\"Downloading version 0.2.0\xE2\x80\xA6\"",
                                        "\"Installing update\xE2\x80\xA6\""}));

    auto arguments = installer.wait_for_arguments();
    ASSERT_TRUE(arguments);
    ASSERT_EQ(arguments->size(), 7u);
    EXPECT_EQ(fs::path((*arguments)[0]).parent_path(), updates);
    EXPECT_EQ(std::vector<std::string>(arguments->begin() + 1, arguments->end()),
              (std::vector<std::string>{"/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/UPDATE",
                                        "/LOG", "/DIR=" + install.string()}));
    EXPECT_EQ(read_file((*arguments)[0]), installer_text()) << "the started file is the download";

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/updates/latest.json");
    EXPECT_EQ(requests[0].header("accept"), "application/json");
    EXPECT_EQ(requests[1].path, "/download/setup.exe");
    EXPECT_EQ(requests[1].header("accept"), "application/octet-stream");
}

TEST_F(StartupHttps, NothingNewerAnswersFalseWithoutAText) {
    write_file(install / "orvex-hub-installed.ini", "");
    for (const auto& latest : {route("/updates/latest.json", manifest("0.1.2", "x")),
                               route("/updates/latest.json", "", 204)}) {
        HttpsServer server({latest});
        auto app = app_for(server);
        auto result = run_startup_update(app, status);
        ASSERT_TRUE(result) << result.error().text;
        EXPECT_FALSE(*result);
        EXPECT_TRUE(status.messages.empty());
        EXPECT_EQ(server.requests().size(), 1u);
    }
    EXPECT_FALSE(fs::exists(updates));
}

TEST_F(StartupHttps, RefusedSignaturesStopTheRunBeforeAnythingIsWritten) {
    write_file(install / "orvex-hub-installed.ini", "");
    const auto other = TestKeyPair::generate();
    struct Case {
        std::string name;
        std::string signature;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"signed for other bytes", key.signature_base64("something else", "version:0.2.0"),
         "The signature verification failed"},
        {"signed with another key", other.signature_base64(installer_text(), "version:0.2.0"),
         "The signature was created with a different key than the one provided"},
        {"signed for another version", key.signature_base64(installer_text(), "version:0.2.1"),
         "The update was signed for version 0.2.1 but the update endpoint announced version "
         "0.2.0. The endpoint response may have been tampered with to force installing a "
         "different release."},
        {"no signed version", key.signature_base64(installer_text(), "timestamp:1"),
         "The update signature does not specify the version it was signed for, which "
         "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
         "`requireSignedVersion`."},
    };
    for (const auto& c : cases) {
        HttpsServer server({route("/updates/latest.json", manifest("0.2.0", c.signature)),
                            route("/download/setup.exe", installer_text(), 200, true)});
        auto app = app_for(server);
        status.messages.clear();
        auto result = run_startup_update(app, status);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().text, c.text) << c.name;
        EXPECT_EQ(status.messages,
                  std::vector<std::string>{"\"Downloading version 0.2.0\xE2\x80\xA6\""})
            << c.name;
        EXPECT_TRUE(app.exits.empty()) << c.name;
        EXPECT_FALSE(fs::exists(updates)) << c.name;
    }
    EXPECT_FALSE(installer.wait_for_arguments().has_value());
}

// A download that cannot be had (a hop to plain http, a body past the cap) ends the run with
// its text: nothing is written or started, no exit is asked for, and no plain request leaves.
TEST_F(StartupHttps, AFailedDownloadLeavesNothingBehind) {
    write_file(install / "orvex-hub-installed.ini", "");
    const auto signature = key.signature_base64(installer_text(), "version:0.2.0");
    HttpsServer plain({route("/updates/latest.json", manifest("0.2.0", signature)),
                       route("/download/setup.exe", installer_text(), 200, true)},
                      {ServerCertificate::Trusted, true});
    const auto hop = [](std::string path, std::string to) {
        Route r = route(std::move(path), "", 302);
        r.headers = {{"Location", std::move(to)}};
        return r;
    };
    HttpsServer manifest_hop({hop("/updates/latest.json", plain.url("/updates/latest.json"))});
    HttpsServer installer_hop({route("/updates/latest.json", manifest("0.2.0", signature)),
                               hop("/download/setup.exe", plain.url("/download/setup.exe"))});
    HttpsServer direct({route("/updates/latest.json", manifest("0.2.0", signature)),
                        route("/download/setup.exe", installer_text(), 200, true)});
    const std::size_t cap = installer_text().size() - 1;
    struct Case {
        std::string name;
        const HttpsServer* server;
        std::size_t cap;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"a manifest behind a hop to http", &manifest_hop, installer_text().size(),
         "error following redirect for url (" + manifest_hop.url("/updates/latest.json") + ")"},
        {"an installer behind a hop to http", &installer_hop, installer_text().size(),
         "error following redirect for url (" + installer_hop.url("/download/setup.exe") + ")"},
        {"an installer past the cap", &direct, cap,
         "The installer at " + direct.url("/download/setup.exe") + " is larger than " +
             std::to_string(cap) + " bytes, the most this build downloads."},
    };
    for (const auto& c : cases) {
        auto app = app_for(*c.server);
        UpdaterConfig config = app.updater_config();
        config.installer_limit = c.cap;
        InstalledApp capped(std::move(config), install / "orvex-hub");
        auto result = run_startup_update(capped, status);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().text, c.text) << c.name;
        EXPECT_TRUE(capped.exits.empty()) << c.name;
        EXPECT_FALSE(fs::exists(updates)) << c.name;
    }
    EXPECT_TRUE(plain.requests().empty());
    EXPECT_FALSE(installer.wait_for_arguments().has_value());
}

}  // namespace
