// The shell's start comes back with an error value whenever it cannot run, and then nothing
// of the application keeps running.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "orvex/packaged/shell_test_page.hpp"
#include "orvex/shell/app.hpp"

namespace shell = orvex::shell;

namespace {

// Starts the shell where it cannot run and compares the error that run() returns. Each test takes
// the setup from context() and spoils one thing: a permission, the plugin's setup, the web view's
// folder or the environment. The error also shows how far the start got, so a complaint about the
// display means that the earlier steps passed. Environment variables belong to the whole process,
// so tests that depend on one set or clear it themselves before run().
shell::ApplicationContext context() {
    shell::ApplicationContext context;
    context.product_name = "Start Test";
    context.identifier = "com.orvex.shell-start-test";
    context.windows.push_back({});
    context.capabilities.push_back(
        {"desktop", "", shell::ExecutionContext::Local, {"main"}, {}, {"core:default"}});
    context.plugin_settings = {
        {"updater", {{"endpoints", {"https://u.example/updates/latest.json"}}}}};
    context.assets = orvex::packaged::shell_test_page();
    return context;
}

// Records what setup() receives and fails on request. Its name has to equal the key in context()'s
// plugin_settings, because the settings are matched to the plugin by name.
class RecordingPlugin : public shell::Plugin {
  public:
    explicit RecordingPlugin(bool fail) : fail_(fail) {}
    std::string name() const override { return "updater"; }
    orvex::platform::Result<void> setup(const shell::AppHandle& app,
                                        const nlohmann::ordered_json& settings) override {
        // Both records are made before the possible failure, so the test can read them after a
        // start that failed.
        seen_settings = settings;
        // Compares addresses, so finding some other plugin under the same name would not count. It
        // also shows that a plugin can already be looked up during its own setup.
        saw_itself = app.plugin("updater").get() == this;
        if (fail_)
            return orvex::platform::fail(orvex::platform::ErrorKind::InvalidInput,
                                         "no public key configured");
        return {};
    }
    nlohmann::ordered_json seen_settings;
    bool saw_itself = false;

  private:
    bool fail_;
};

// A cache folder of the test's own, so no start makes folders in the real one.
class TemporaryCache {
  public:
    // mkdtemp writes the final name over the X's, so the pattern must be a writable array and not
    // a pointer to a literal. It makes the folder with mode 0700, so the folder cases begin with
    // one that nobody else may write to.
    TemporaryCache() {
        char pattern[] = "/tmp/shell-start-test-XXXXXX";
        if (::mkdtemp(pattern)) path_ = pattern;
        ::setenv("XDG_CACHE_HOME", path_.c_str(), 1);
    }
    // remove_all deletes a symbolic link itself and does not follow it, so the link cases are
    // cleaned up like the others.
    ~TemporaryCache() { std::filesystem::remove_all(path_); }
    // The web view's folder that the start looks for.
    [[nodiscard]] std::filesystem::path web_folder() const {
        // The middle part is the identifier set in context(); if one changes, the other must
        // follow.
        return path_ / "com.orvex.shell-start-test" / "webview";
    }

  private:
    std::filesystem::path path_;
};

}  // namespace

TEST(Start, ACapabilityThatDoesNotResolveStopsTheStart) {
    auto bad = context();
    // Added beside the valid core:default, so the error has to pick out the one permission that
    // does not resolve.
    bad.capabilities[0].permissions.push_back("core:window:allow-teleport");
    shell::Builder builder;
    const auto started = std::move(builder).run(std::move(bad));
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().text.find("core:window:allow-teleport"), std::string::npos)
        << started.error().text;
}

TEST(Start, APluginSeesItsSettingsAndItsFailureStopsTheStart) {
    // The test keeps its own shared pointer, because the builder is consumed by run() and the
    // records are read afterwards.
    const auto plugin = std::make_shared<RecordingPlugin>(true);
    shell::Builder builder;
    builder.plugin(plugin);
    const auto started = std::move(builder).run(context());
    ASSERT_FALSE(started);
    // The shell puts the plugin's name before the plugin's own error text.
    EXPECT_EQ(started.error().text, "plugin updater: no public key configured");
    // The plugin gets only the value under its name, without the "updater" key around it.
    EXPECT_EQ(plugin->seen_settings,
              (nlohmann::ordered_json{{"endpoints", {"https://u.example/updates/latest.json"}}}));
    EXPECT_TRUE(plugin->saw_itself);
}

// Other tests in this process set the variable that turns the sandbox off, so it is cleared here
// before the start.
TEST(Start, AsRootWithTheSandboxOnTheStartComesBackWithAnError) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root cannot run the engine's sandbox";
    ::unsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    shell::Builder builder;
    const auto started = std::move(builder).run(context());
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().text.find("sandbox cannot run as root"), std::string::npos)
        << started.error().text;
}

// The web view's folder as the start finds it.
struct ProfileFolderCase {
    // Used unchanged as the test's name, so it may hold only letters, digits and underscores and
    // must be unique.
    const char* name;
    // A plain function pointer: the lambdas in the table convert to it only as long as they
    // capture nothing.
    void (*prepare)(const std::filesystem::path& folder);  // the web view's folder, not made yet
    const char* refusal;  // what the start's error says, or nullptr when it gets to the display
    unsigned mode = 0;    // the folder's mode then
    int named_up = 0;     // which folder the refusal names: the web view's, 1 above it, ...
};

class ProfileFolder : public testing::TestWithParam<ProfileFolderCase> {};

// Every case ends in an error, because there is no display. An accepted folder is recognized by
// the display error, a refused one by an error that comes before it and names the folder at fault.
TEST_P(ProfileFolder, IsMadeForItsOwnerOnlyAndTakenOnlyWhenNobodyElseMayWriteToIt) {
    const auto& c = GetParam();
    // Must exist before the start, since its constructor points XDG_CACHE_HOME at the temporary
    // folder.
    const TemporaryCache cache;
    const auto folder = cache.web_folder();
    c.prepare(folder);
    // GTEST_SKIP inside prepare returns only from that lambda, so the test body has to stop by
    // itself.
    if (IsSkipped()) return;
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    shell::Builder builder;
    const auto started = std::move(builder).run(context());
    ASSERT_FALSE(started);
    if (c.refusal) {
        EXPECT_NE(started.error().text.find(c.refusal), std::string::npos) << started.error().text;
        auto named = folder;
        // Climbs from the web view's folder: 0 steps stay at "webview", 1 gives the application's
        // folder and 2 the cache folder.
        for (int up = 0; up < c.named_up; ++up) named = named.parent_path();
        // The quotes make the match exact. Without the closing one, a folder's path would also be
        // found at the beginning of the path of a folder inside it.
        EXPECT_NE(started.error().text.find("\"" + named.string() + "\""), std::string::npos)
            << started.error().text;
    } else {
        EXPECT_EQ(started.error().text, "failed to open the display (DISPLAY is not set)");
        struct stat info {};
        // lstat does not follow a link, so the next check shows that the path itself is a folder.
        ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        // The mask drops the file type and keeps the permission bits. A folder the start makes
        // must have 0700, while an existing one with 0755 keeps its mode.
        EXPECT_EQ(info.st_mode & 0777, c.mode);
    }
}

// The cases place the fault at three levels: the folder itself, the one above it and the cache
// folder. A mode of 0773 still lets others write, since the last digit 3 is write plus execute.
// Cases that accept the folder give the mode to expect; refusals leave it at 0.
INSTANTIATE_TEST_SUITE_P(
    Start, ProfileFolder,
    testing::Values(
        ProfileFolderCase{"made_when_missing", [](const std::filesystem::path&) {}, nullptr, 0700},
        ProfileFolderCase{"kept_when_it_is_the_users",
                          [](const std::filesystem::path& folder) {
                              // The mode is set in a second step because the umask cuts the one
                              // given at creation.
                              std::filesystem::create_directories(folder);
                              ::chmod(folder.c_str(), 0755);
                          },
                          nullptr, 0755},
        ProfileFolderCase{"refused_when_others_may_write_to_it",
                          [](const std::filesystem::path& folder) {
                              std::filesystem::create_directories(folder);
                              ::chmod(folder.c_str(), 0777);
                          },
                          "other users may write to the folder"},
        ProfileFolderCase{"refused_when_others_may_write_to_the_folder_above",
                          [](const std::filesystem::path& folder) {
                              // The web view's folder keeps its own mode here. Whoever may write
                              // to the folder above could rename it and put another in its place,
                              // so the parent counts as well.
                              std::filesystem::create_directories(folder);
                              ::chmod(folder.parent_path().c_str(), 0777);
                          },
                          "another user may write to a folder above it", 0, 1},
        ProfileFolderCase{"refused_when_others_may_write_to_the_cache_folder",
                          [](const std::filesystem::path& folder) {
                              ::chmod(folder.parent_path().parent_path().c_str(), 0773);
                          },
                          "another user may write to a folder above it", 0, 2},
        ProfileFolderCase{"refused_when_a_folder_above_belongs_to_another_user",
                          [](const std::filesystem::path& folder) {
                              std::filesystem::create_directories(folder);
                              if (::chown(folder.parent_path().c_str(), 65534, 65534) != 0)
                                  GTEST_SKIP() << "only root can give a folder to another user";
                          },
                          "another user may write to a folder above it", 0, 1},
        ProfileFolderCase{"refused_when_it_is_a_link",
                          [](const std::filesystem::path& folder) {
                              std::filesystem::create_directories(folder.parent_path() /
                                                                  "elsewhere");
                              // A relative target is resolved from the link's own folder, so it
                              // leads to the "elsewhere" made just before. The target is a real
                              // folder, which leaves the link itself as the reason for the
                              // refusal.
                              std::filesystem::create_directory_symlink("elsewhere", folder);
                          },
                          "the folder is a symbolic link"},
        ProfileFolderCase{"refused_when_the_folder_above_is_a_link",
                          [](const std::filesystem::path& folder) {
                              const auto app = folder.parent_path();
                              std::filesystem::create_directories(app.parent_path() / "elsewhere");
                              // The same one level up: the application's folder is the link, and
                              // nothing has been made at the web view's path below it.
                              std::filesystem::create_directory_symlink("elsewhere", app);
                          },
                          "a folder above it is a symbolic link", 0, 1},
        ProfileFolderCase{"refused_when_it_is_a_file",
                          [](const std::filesystem::path& folder) {
                              // Only the parent is made, so that the web view's path itself is
                              // free to become a regular file.
                              std::filesystem::create_directories(folder.parent_path());
                              std::ofstream(folder) << "x";
                          },
                          "the web view's folder cannot be used"},
        ProfileFolderCase{"refused_when_it_belongs_to_another_user",
                          [](const std::filesystem::path& folder) {
                              std::filesystem::create_directories(folder);
                              // Only root can give it away; as anyone else the case is
                              // skipped.
                              if (::chown(folder.c_str(), 65534, 65534) != 0)
                                  GTEST_SKIP() << "only root can give a folder to another user";
                          },
                          "the folder belongs to another user"}),
    [](const auto& info) { return std::string(info.param.name); });

// Everything else is in order here: the plugin's setup succeeds, the cache folder is fresh and the
// sandbox is off, so that root gets this far too. What remains is the display.
TEST(Start, WithoutADisplayTheStartComesBackWithAnError) {
    const TemporaryCache cache;
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    const auto plugin = std::make_shared<RecordingPlugin>(false);
    shell::Builder builder;
    builder.plugin(plugin).invoke_handler([](shell::Invoke&) { return false; });
    const auto started = std::move(builder).run(context());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().text, "failed to open the display (DISPLAY is not set)");
}
