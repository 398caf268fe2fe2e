#include "updates/startup_update.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include "tests/updates/startup_test_support.hpp"

namespace {

using namespace orvex::updates;
using namespace orvex::test;
using orvex::platform::Error;
using orvex::platform::os_error;
using orvex::platform::os_error_text;
using std::chrono::milliseconds;

// What the fake updater answers and what it saw.
struct UpdaterScript {
    std::optional<std::string> build_failure;
    orvex::platform::Result<std::optional<Update>> check = std::optional<Update>{};
    orvex::platform::Result<std::vector<std::uint8_t>> download = std::vector<std::uint8_t>{};

    // Counts attempts: it goes up before build_failure is looked at, so a failed build is
    // included.
    int builds = 0;
    // Empty until the first build, so comparing it with a duration also fails when no updater was
    // built at all.
    std::optional<milliseconds> build_timeout;
    int checks = 0;
    // Copies of the updates as the run passed them in, with whatever it changed after the check,
    // such as the timeout.
    std::vector<Update> downloads;
};

class FakeClient final : public UpdateClient {
  public:
    explicit FakeClient(UpdaterScript& script) : script_(script) {}
    orvex::platform::Result<std::optional<Update>> check() override {
        ++script_.checks;
        return script_.check;
    }
    orvex::platform::Result<orvex::platform::GrowingBuffer> download_and_verify(
        const Update& update) override {
        script_.downloads.push_back(update);
        if (!script_.download) return std::unexpected(script_.download.error());
        orvex::platform::GrowingBuffer bytes;
        if (!bytes.append(*script_.download))
            return orvex::platform::fail(orvex::platform::ErrorKind::Other, "no memory");
        return bytes;
    }

  private:
    UpdaterScript& script_;
};

class FakeApp final : public AppHandle {
  public:
    FakeApp(UpdaterScript& script, fs::path cache) : script_(script), cache_(std::move(cache)) {}

    const UpdaterConfig& updater_config() const override { return config_; }
    std::string identifier() const override { return "com.orvex.hub2"; }
    void request_exit(int code) override { exits.push_back(code); }
    orvex::platform::Result<std::unique_ptr<UpdateClient>> build_updater(
        milliseconds timeout) const override {
        ++script_.builds;
        script_.build_timeout = timeout;
        if (script_.build_failure)
            return orvex::platform::fail(orvex::platform::ErrorKind::Other, *script_.build_failure);
        return std::make_unique<FakeClient>(script_);
    }
    std::expected<fs::path, Error> app_cache_folder() const override { return cache_; }
    std::vector<std::string> command_line() const override { return arguments; }
    std::expected<fs::path, Error> executable_path() const override {
        ++executable_lookups;
        return executable;
    }

    std::vector<std::string> arguments = {"/opt/orvex/orvex-hub"};
    std::expected<fs::path, Error> executable = fs::path("/opt/orvex/orvex-hub");
    std::vector<int> exits;
    mutable int executable_lookups = 0;

  private:
    UpdaterScript& script_;
    fs::path cache_;
    UpdaterConfig config_;
};

class RecordingChannel final : public UpdateStatusChannel {
  public:
    bool send(const std::string& json_text) override {
        messages.push_back(json_text);
        return delivers;
    }
    std::vector<std::string> messages;
    bool delivers = true;
};

// FakeClient verifies nothing, so signature and key are mere fillers here. The timeout is left
// alone; the download test checks the one the run passes on.
Update release(std::string version) {
    Update update;
    update.version = std::move(version);
    update.download_url = "https://updates.example.test/setup.exe";
    update.signature = "c2lnbmF0dXJl";
    update.pubkey = "cHVia2V5";
    return update;
}

class StartupRun : public ::testing::Test {
  protected:
    StartupRun() {
        fs::create_directories(install);
        write_file(install / "orvex-hub-installed.ini", "");
        app.executable = install / "orvex-hub";
        app.arguments = {(install / "orvex-hub").string()};
    }
    ScratchFolder scratch;
    fs::path install = scratch.path() / "Orvex Hub";
    UpdaterScript script;
    FakeApp app{script, scratch.path() / "cache" / "com.orvex.hub2"};
    RecordingChannel status;
};

TEST_F(StartupRun, SkipFlagAnywhereEndsWithFalseBeforeAnythingElse) {
    const std::vector<std::vector<std::string>> command_lines = {
        {"orvex-hub", "--skip-startup-update"},
        {"--skip-startup-update"},
        {"orvex-hub", "--skip-startup-update", "--other"},
        {"orvex-hub", "--other", "--skip-startup-update"},
    };
    for (const auto& line : command_lines) {
        app.arguments = line;
        app.executable_lookups = 0;
        auto result = run_startup_update(app, status);
        ASSERT_TRUE(result) << result.error().text;
        EXPECT_FALSE(*result);
        EXPECT_EQ(app.executable_lookups, 0) << "no file is looked at with the flag";
    }
    EXPECT_EQ(script.builds, 0);
    EXPECT_TRUE(status.messages.empty());
}

TEST_F(StartupRun, NearMissesOfTheSkipFlagDoNotSkip) {
    for (const std::string near :
         {"--Skip-startup-update", "--skip-startup-update=1", "-skip-startup-update",
          " --skip-startup-update", "--skip-startup-update ", "--skip-startup-updat",
          "\"--skip-startup-update\""}) {
        app.arguments = {"orvex-hub", near};
        const int before = script.builds;
        auto result = run_startup_update(app, status);
        ASSERT_TRUE(result) << result.error().text;
        EXPECT_FALSE(*result) << "no newer release";
        EXPECT_EQ(script.builds, before + 1) << near << " must not skip";
    }
}

TEST_F(StartupRun, ExecutablePathFailureGivesTheSystemText) {
    app.executable = std::unexpected(os_error(ENOENT));
    auto result = run_startup_update(app, status);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, os_error_text(ENOENT));
    EXPECT_EQ(script.builds, 0);
}

TEST_F(StartupRun, ExecutablePathWithoutAFolderEndsWithFalse) {
    for (const fs::path& path : {fs::path("/"), fs::path()}) {
        app.executable = path;
        auto result = run_startup_update(app, status);
        ASSERT_TRUE(result) << result.error().text;
        EXPECT_FALSE(*result) << path;
    }
    EXPECT_EQ(script.builds, 0);
}

TEST_F(StartupRun, MarkerMustBeAnExistingRegularFile) {
    const auto marker = install / "orvex-hub-installed.ini";
    struct Case {
        std::string name;
        std::function<void()> arrange;
        bool goes_on;
    };
    const std::vector<Case> cases = {
        {"empty file", [&] { write_file(marker, ""); }, true},
        {"file with content", [&] { write_file(marker, "[install]\n"); }, true},
        {"no marker", [] {}, false},
        {"folder of that name", [&] { fs::create_directory(marker); }, false},
        {"link to a file",
         [&] {
             write_file(install / "real.ini", "");
             fs::create_symlink(install / "real.ini", marker);
         },
         true},
        {"link to nothing", [&] { fs::create_symlink(install / "gone.ini", marker); }, false},
        {"link to a folder",
         [&] {
             fs::create_directory(install / "dir");
             fs::create_symlink(install / "dir", marker);
         },
         false},
        {"other letter case", [&] { write_file(install / "Orvex-Hub-Installed.ini", ""); }, false},
    };
    for (const auto& c : cases) {
        fs::remove_all(install);
        fs::create_directories(install);
        c.arrange();
        const int before = script.builds;
        auto result = run_startup_update(app, status);
        ASSERT_TRUE(result) << c.name << ": " << result.error().text;
        EXPECT_FALSE(*result) << c.name;
        EXPECT_EQ(script.builds, before + (c.goes_on ? 1 : 0)) << c.name;
    }
    EXPECT_TRUE(status.messages.empty());
}

TEST_F(StartupRun, BuildsTheUpdaterWithTheCheckTimeout) {
    // Asserts that the run had no error; the value inside is false, since the default script
    // offers no release.
    ASSERT_TRUE(run_startup_update(app, status));
    EXPECT_EQ(script.build_timeout, milliseconds(8000));
}

TEST_F(StartupRun, FailuresBeforeTheDownloadSendNothing) {
    struct Case {
        std::optional<std::string> build_failure;
        orvex::platform::Result<std::optional<Update>> check;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"Updater does not have any endpoints set.", std::optional<Update>{},
         "Updater does not have any endpoints set."},
        {std::nullopt,
         orvex::platform::fail(orvex::platform::ErrorKind::Other,
                               "Could not fetch a valid release JSON from the remote"),
         "Could not fetch a valid release JSON from the remote"},
    };
    for (const auto& c : cases) {
        script.build_failure = c.build_failure;
        script.check = c.check;
        auto result = run_startup_update(app, status);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text, c.text);
        EXPECT_TRUE(status.messages.empty());
        EXPECT_TRUE(script.downloads.empty());
        EXPECT_TRUE(app.exits.empty());
    }
}

TEST_F(StartupRun, NoNewerReleaseEndsWithFalseAndNoText) {
    auto result = run_startup_update(app, status);
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
    // Shows that the false comes from the check itself and not from an earlier stage such as a
    // missing marker.
    EXPECT_EQ(script.checks, 1);
    EXPECT_TRUE(status.messages.empty());
    EXPECT_TRUE(script.downloads.empty());
}

TEST_F(StartupRun, DownloadFailureFollowsTheFirstText) {
    script.check = std::optional<Update>(release("1.4.0-beta.2"));
    script.download =
        orvex::platform::fail(orvex::platform::ErrorKind::Other, "signature verification failed");
    auto result = run_startup_update(app, status);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "signature verification failed");
    EXPECT_EQ(status.messages,
              std::vector<std::string>{"\"Downloading version 1.4.0-beta.2\xE2\x80\xA6\""});
    ASSERT_EQ(script.downloads.size(), 1u);
    EXPECT_EQ(script.downloads[0].timeout, milliseconds(180'000));
    EXPECT_EQ(script.downloads[0].version, "1.4.0-beta.2");
    EXPECT_EQ(script.downloads[0].download_url, "https://updates.example.test/setup.exe");
    EXPECT_TRUE(app.exits.empty());
}

TEST_F(StartupRun, FailedInstallerStartSendsBothTextsAndDoesNotExit) {
    script.check = std::optional<Update>(release("0.2.0"));
    script.download = std::vector<std::uint8_t>{'M', 'Z', 0x00};
    auto result = run_startup_update(app, status);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, os_error_text(ENOEXEC));
    EXPECT_EQ(status.messages,
              (std::vector<std::string>{"\"Downloading version 0.2.0\xE2\x80\xA6\"",
                                        "\"Installing update\xE2\x80\xA6\""}));
    EXPECT_TRUE(app.exits.empty());
    EXPECT_TRUE(file_names(scratch.path() / "cache" / "com.orvex.hub2" / "updates").empty());
}

TEST_F(StartupRun, SuccessStartsTheInstallerForTheFolderAndAsksForExit) {
    FakeInstaller installer(scratch.path());
    script.check = std::optional<Update>(release("0.2.0"));
    script.download = installer.bytes();
    auto result = run_startup_update(app, status);
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_TRUE(*result);
    EXPECT_EQ(app.exits, std::vector<int>{0});
    EXPECT_EQ(status.messages,
              (std::vector<std::string>{"\"Downloading version 0.2.0\xE2\x80\xA6\"",
                                        "\"Installing update\xE2\x80\xA6\""}));
    auto arguments = installer.wait_for_arguments();
    ASSERT_TRUE(arguments);
    EXPECT_EQ(arguments->back(), "/DIR=" + install.string());
    EXPECT_EQ(arguments->size(), 7u);
}

TEST_F(StartupRun, UndeliveredStatusTextsChangeNothing) {
    FakeInstaller installer(scratch.path());
    status.delivers = false;
    script.check = std::optional<Update>(release("0.2.0"));
    script.download = installer.bytes();
    auto result = run_startup_update(app, status);
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_TRUE(*result);
    EXPECT_EQ(status.messages.size(), 2u);
    EXPECT_EQ(app.exits, std::vector<int>{0});
    EXPECT_TRUE(installer.wait_for_arguments());
}

TEST_F(StartupRun, StatusTextIsValidJsonWhateverTheVersionHolds) {
    script.check = std::optional<Update>(release("1.0.0+build.\"7\""));
    script.download = orvex::platform::fail(orvex::platform::ErrorKind::Other, "stop");
    ASSERT_FALSE(run_startup_update(app, status));
    ASSERT_EQ(status.messages.size(), 1u);
    EXPECT_EQ(status.messages[0], "\"Downloading version 1.0.0+build.\\\"7\\\"\xE2\x80\xA6\"");
}

// The handle's own updater build, before the facility is asked.
class DefaultBuildApp final : public AppHandle {
  public:
    const UpdaterConfig& updater_config() const override { return config; }
    std::string identifier() const override { return "com.orvex.hub2"; }
    void request_exit(int) override {}
    std::expected<fs::path, Error> executable_path() const override { return executable; }
    UpdaterConfig config;
    std::expected<fs::path, Error> executable = fs::path("/opt/orvex/orvex-hub");
};

TEST(DefaultUpdaterBuild, RefusesWhatTheFacilityCannotWorkWith) {
    struct Case {
        std::string name;
        std::vector<std::string> endpoints;
        std::expected<fs::path, Error> executable;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"no endpoints",
         {},
         fs::path("/opt/orvex/orvex-hub"),
         "Updater does not have any endpoints set."},
        {"no executable path",
         {"https://updates.example.test/updates/latest.json"},
         std::unexpected(os_error(ENOENT)),
         os_error_text(ENOENT)},
        {"executable without a folder",
         {"https://updates.example.test/updates/latest.json"},
         fs::path("/"),
         "Failed to determine updater package extract path."},
        {"plain http endpoint",
         {"http://updates.example.test/updates/latest.json"},
         fs::path("/opt/orvex/orvex-hub"),
         INSECURE_ENDPOINT_TEXT},
    };
    for (const auto& c : cases) {
        DefaultBuildApp app;
        app.config.endpoints = c.endpoints;
        app.config.current_version = "0.1.2";
        app.config.target = "linux";
        app.config.arch = "x86_64";
        app.executable = c.executable;
        auto built = app.build_updater(UPDATE_CHECK_TIMEOUT);
        ASSERT_FALSE(built) << c.name;
        EXPECT_EQ(built.error().text, c.text) << c.name;
    }
}

}  // namespace
