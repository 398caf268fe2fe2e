// Runs the shell with the packaged test page and the handler the page's checks talk to. Prints
// one line per check ("ok - ..." / "not ok - ..."), then "page done" lines the driver waits for.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "orvex/packaged/shell_test_page.hpp"
#include "orvex/shell/app.hpp"
#include "shell_test_policy.hpp"

namespace shell = orvex::shell;

namespace {

// The policy the test page was packed with (tests/shell/page-policy.txt).
constexpr const char* POLICY = SHELL_TEST_POLICY;

// Guards kept, which holds a channel beyond the call that brought it: keep_channel stores it and
// send_to_kept uses it in a later call.
std::mutex kept_mutex;
std::optional<shell::Channel> kept;
// Adds up over all reports; quit turns it into the exit code.
int failures = 0;

// An unset variable reads as empty text, because a std::string must not be built from a null
// pointer.
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Returns true for every command it knows, even one it rejects, and false only for an unknown
// name. Branches that answer later move the call into spawned work and return before there is an
// answer.
bool handle(shell::Invoke& call) {
    const std::string& name = call.command();
    if (name == "setup") {
        call.resolve({{"remoteOrigin", env("ORVEX_TEST_REMOTE_ORIGIN")}, {"policy", POLICY}});
    } else if (name == "echo") {
        const auto value = call.args().find("value");
        // The value goes back as the JSON it came as; without one the answer is null.
        call.resolve(value == call.args().end() ? nlohmann::json() : *value);
    } else if (name == "echo_text") {
        auto text = call.arg_string("text");
        if (text)
            call.resolve(*text);
        else
            call.reject(text.error().text);
    } else if (name == "fail") {
        call.reject("plain failure text");
    } else if (name == "answer_later") {
        // call.app() is evaluated before the lambda's capture moves call away. The lambda is
        // mutable because its captures would otherwise be const.
        shell::AppHandle(call.app()).spawn([call = std::move(call)]() mutable {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            call.resolve("later");
        });
    } else if (name == "answer_twice") {
        call.resolve("first");
        call.resolve("second");
        call.reject("third");
    } else if (name == "drop_call") {
        // The lambda does nothing, so the call is destroyed with it and never answered.
        shell::AppHandle(call.app()).spawn([call = std::move(call)]() mutable {});
    } else if (name == "burst") {
        auto channel = call.arg_channel("channel");
        if (!channel) {
            call.reject(channel.error().text);
            return true;
        }
        // Read before call is moved into the lambda. A missing count is 0, which sends nothing and
        // resolves with 0.
        const int count = call.args().value("count", 0);
        shell::AppHandle(call.app())
            .spawn([call = std::move(call), channel = *channel, count]() mutable {
                // Counts only the sends that succeeded, so the page can compare the number with
                // what arrived.
                int sent = 0;
                for (int i = 0; i < count; ++i)
                    if (channel.send(i)) ++sent;
                call.resolve(sent);
            });
    } else if (name == "send_hostile") {
        // The text below mixes script tags, both quotes, a backtick, ${1} and a backslash,
        // characters that would end or change a script if they were pasted into it unescaped.
        auto channel = call.arg_channel("channel");
        if (!channel) {
            call.reject(channel.error().text);
            return true;
        }
        (void)channel->send({{"text", "</script><script>window.__pwned = 1</script>\"'`${1}\\"}});
        call.resolve(nullptr);
    } else if (name == "keep_channel") {
        auto channel = call.arg_channel("channel");
        std::lock_guard lock(kept_mutex);
        // A call without a usable channel leaves the one kept earlier in place.
        if (channel) kept = *channel;
        call.resolve(static_cast<bool>(channel));
    } else if (name == "send_to_kept") {
        std::lock_guard lock(kept_mutex);
        // True only when a channel was kept and sending to it now fails; with nothing kept the
        // answer is false.
        call.resolve(kept.has_value() && !kept->send("are you there?"));
    } else if (name == "remote_url") {
        const std::string origin = env("ORVEX_TEST_REMOTE_ORIGIN");
        call.resolve(origin.empty() ? nlohmann::json() : nlohmann::json(origin + "/remote.html"));
    } else if (name == "report") {
        for (const auto& result : call.args().value("results", nlohmann::json::array())) {
            // A result without "ok" counts as a failure.
            const bool ok = result.value("ok", false);
            if (!ok) ++failures;
            std::printf("%s - %s%s%s\n", ok ? "ok" : "not ok",
                        result.value("name", std::string("?")).c_str(), ok ? "" : ": ",
                        ok ? "" : result.value("detail", std::string()).c_str());
        }
        std::printf("page done\n");
        // Output to a pipe is buffered, so without the flush the driver could wait for a line that
        // has not left this process.
        std::fflush(stdout);
        call.resolve(nullptr);
    } else if (name == "wait_for_driver") {
        // getline blocks until the driver writes, so it runs in spawned work and not in the
        // handler. At the end of input the line stays empty and the answer is false.
        shell::AppHandle(call.app()).spawn([call = std::move(call)]() mutable {
            std::string line;
            std::getline(std::cin, line);
            call.resolve(line == "continue");
        });
    } else if (name == "quit") {
        call.resolve(nullptr);
        call.app().exit(failures == 0 ? 0 : 1);
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main() {
    shell::ApplicationContext context;
    context.product_name = "Shell Window Test";
    context.version = "0.0.1";
    context.identifier = "com.orvex.shell-window-test";
    shell::WindowConfig window;
    // The capability below lists its windows by this label, so the two have to change together.
    window.label = "main";
    window.title = "Shell Window Test";
    window.width = 900;
    window.height = 650;
    window.min_width = 400;
    window.min_height = 300;
    window.decorations = false;
    context.windows.push_back(window);
    context.content_security_policy = POLICY;
    context.capabilities.push_back(
        {"desktop",
         "",
         shell::ExecutionContext::Local,
         {"main"},
         {},
         {"core:default", "core:window:allow-close", "core:window:allow-minimize",
          "core:window:allow-start-dragging", "core:window:allow-toggle-maximize"}});
    context.assets = orvex::packaged::shell_test_page();

    shell::Builder builder;
    builder.invoke_handler(handle);
    auto failed = std::move(builder).run(std::move(context));
    if (!failed) std::fprintf(stderr, "start failed: %s\n", failed.error().text.c_str());
    // Reached only when run() comes back. quit uses 0 and 1, so 101 tells a shell that did not
    // stay up from failed checks.
    return 101;
}
