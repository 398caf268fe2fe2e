/*
 * Drives the status channel, the application handle and the command dispatch with real shell types
 * whose far ends are lambdas in the test. A command goes in through dispatch_command, which says
 * whether it took the call, while the reply arrives separately through the call's responder. For
 * the startup update that happens on another thread, so Answer keeps the reply under a mutex and
 * the test waits for it before checking anything. Tests that need an application build a
 * standalone one of their own, so an exit request never carries over.
 */
#include "main/shell_app_handle.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "main/dispatch_command.hpp"
#include "main/updater_plugin.hpp"

namespace orvex::program {
namespace {

using nlohmann::json;

TEST(ShellStatusChannel, DeliversEachTextDecodedAndReportsAGonePage) {
    std::vector<json> delivered;
    bool page_present = true;
    shell::Channel channel(9, [&](std::uint64_t id, const json& message) {
        EXPECT_EQ(id, 9u);
        // What this returns comes back out of send(), which is how the sender learns that the page
        // is gone.
        if (!page_present) return false;
        delivered.push_back(message);
        return true;
    });
    ShellStatusChannel status(channel);
    EXPECT_TRUE(status.send(json("Downloading version 0.2.0\u2026").dump()));
    EXPECT_TRUE(status.send(json("Installing update\u2026").dump()));
    // send() takes JSON text and decodes it first. Text that does not parse is refused and never
    // reaches the channel, as the delivered list below confirms.
    EXPECT_FALSE(status.send("not json"));
    page_present = false;
    EXPECT_FALSE(status.send(json("late").dump()));
    EXPECT_EQ(delivered,
              (std::vector<json>{"Downloading version 0.2.0\u2026", "Installing update\u2026"}));
}

TEST(ShellAppHandle, WithoutASetUpUpdaterHasNoEndpointsAndPassesExitOn) {
    auto app = shell::AppHandle::standalone({std::make_shared<UpdaterPlugin>()});
    ShellAppHandle handle(app);
    // The plugin is registered but its setup never ran, so the handle answers with an empty
    // configuration instead of failing.
    EXPECT_TRUE(handle.updater_config().endpoints.empty());
    EXPECT_EQ(handle.identifier(), "");
    handle.request_exit(0);
    // Exit code 0 still counts as a request: an optional without a value would not compare equal
    // to 0.
    EXPECT_EQ(app.exit_requested(), 0);
}

// One call through the real shell call type, answered from the runtime's worker.
struct Answer {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<shell::Reply> reply;

    shell::Responder responder(std::string command) {
        // The responder keeps a pointer to this object, so the Answer has to outlive the call it
        // belongs to.
        return shell::Responder(std::move(command), [this](shell::Reply r) {
            std::lock_guard lock(mutex);
            reply = std::move(r);
            // Notifying under the lock keeps wait() from returning, and the Answer from being
            // destroyed, before the notification is done.
            done.notify_all();
        });
    }
    shell::Reply wait() {
        std::unique_lock lock(mutex);
        // The condition also covers a reply that arrived before the wait began, and wake-ups
        // without a reply.
        bool answered =
            done.wait_for(lock, std::chrono::seconds(20), [this] { return reply.has_value(); });
        EXPECT_TRUE(answered) << "no answer within 20 s";
        // After a timeout a failed reply is returned, so the caller's comparisons can go on
        // without reading an empty optional.
        return reply.value_or(shell::Reply{false, "no answer"});
    }
};

TEST(DispatchCommand, StartupUpdateRunsOnTheRuntimeAndAnswersFromThere) {
    struct Case {
        std::string label;
        json args;
        bool ok;
        json value;
    };
    std::vector<Case> cases = {
        // This test's executable has no installed-marker file beside it: nothing to do.
        {"marker missing", {{"status", {{"__orvexChannel", 1u}}}}, true, false},
        {"status missing", json::object(), false,
         "invalid args `status` for command `apply_startup_update`: missing required key status"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto app = shell::AppHandle::standalone({std::make_shared<UpdaterPlugin>()});
        Answer answer;
        std::vector<json> sent;
        // The channel's lambda may run on the worker, so the list is locked both there and in the
        // checks below.
        std::mutex sent_mutex;
        shell::Invoke call("apply_startup_update", c.args, app,
                           answer.responder("apply_startup_update"), [&](std::uint64_t id) {
                               return shell::Channel(id, [&](std::uint64_t, const json& m) {
                                   std::lock_guard lock(sent_mutex);
                                   sent.push_back(m);
                                   return true;
                               });
                           });
        // True means the name was recognised, not that the command succeeded: the case without a
        // status argument also gets true, and its error comes in the reply.
        EXPECT_TRUE(dispatch_command(call));
        shell::Reply reply = answer.wait();
        EXPECT_EQ(reply.ok, c.ok);
        EXPECT_EQ(reply.value, c.value);
        std::lock_guard lock(sent_mutex);
        EXPECT_TRUE(sent.empty()) << "no status text before an update is found";
        EXPECT_FALSE(app.exit_requested().has_value());
    }
}

TEST(DispatchCommand, OtherNamesAreLeftToTheShell) {
    auto app = shell::AppHandle::standalone();
    // Near misses: a capital letter, a trailing space, a plugin command and an empty name.
    for (std::string name : {"Load_session", "apply_startup_update ", "plugin:updater|check", ""}) {
        bool answered = false;
        shell::Invoke call(name, json::object(), app,
                           shell::Responder(name, [&](shell::Reply) { answered = true; }));
        EXPECT_FALSE(dispatch_command(call)) << name;
        // A call that is turned down must still be unanswered, or the shell could not answer it
        // afterwards.
        EXPECT_FALSE(call.responder().answered()) << name;
        EXPECT_FALSE(answered) << name;
    }
}

}  // namespace
}  // namespace orvex::program
