// The shell's start comes back with an error value whenever it cannot run, and then nothing
// of the application keeps running.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "orvex/packaged/shell_test_page.hpp"
#include "orvex/shell/app.hpp"

namespace shell = orvex::shell;

namespace {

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

class RecordingPlugin : public shell::Plugin {
  public:
    explicit RecordingPlugin(bool fail) : fail_(fail) {}
    std::string name() const override { return "updater"; }
    std::expected<void, std::string> setup(const shell::AppHandle& app,
                                           const nlohmann::ordered_json& settings) override {
        seen_settings = settings;
        saw_itself = app.plugin("updater").get() == this;
        if (fail_) return std::unexpected(std::string("no public key configured"));
        return {};
    }
    nlohmann::ordered_json seen_settings;
    bool saw_itself = false;

  private:
    bool fail_;
};

}  // namespace

TEST(Start, ACapabilityThatDoesNotResolveStopsTheStart) {
    auto bad = context();
    bad.capabilities[0].permissions.push_back("core:window:allow-teleport");
    shell::Builder builder;
    const auto started = std::move(builder).run(std::move(bad));
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().description.find("core:window:allow-teleport"), std::string::npos)
        << started.error().description;
}

TEST(Start, APluginSeesItsSettingsAndItsFailureStopsTheStart) {
    const auto plugin = std::make_shared<RecordingPlugin>(true);
    shell::Builder builder;
    builder.plugin(plugin);
    const auto started = std::move(builder).run(context());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().description, "plugin updater: no public key configured");
    EXPECT_EQ(plugin->seen_settings,
              (nlohmann::ordered_json{{"endpoints", {"https://u.example/updates/latest.json"}}}));
    EXPECT_TRUE(plugin->saw_itself);
}

TEST(Start, AsRootWithTheSandboxOnTheStartComesBackWithAnError) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root cannot run the engine's sandbox";
    ::unsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    shell::Builder builder;
    const auto started = std::move(builder).run(context());
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().description.find("sandbox cannot run as root"), std::string::npos)
        << started.error().description;
}

TEST(Start, WithoutADisplayTheStartComesBackWithAnError) {
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    const auto plugin = std::make_shared<RecordingPlugin>(false);
    shell::Builder builder;
    builder.plugin(plugin).invoke_handler([](shell::Invoke&) { return false; });
    const auto started = std::move(builder).run(context());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().description, "failed to open the display (DISPLAY is not set)");
}
