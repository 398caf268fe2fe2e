// The shell's window rules without a toolkit: which document may call and hear, the built-in
// window and event commands with their listeners, a dying page, and the context menu and log
// rules the backend applies.

#include "shell/core/window_shell.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "orvex/shell/app.hpp"
#include "shell/core/context_menu.hpp"
#include "shell/core/log_filter.hpp"

namespace shell = orvex::shell;
namespace detail = orvex::shell::detail;
using nlohmann::json;

namespace {

// A backend that records what the shell asks of it; posted tasks run when the test says so.
class FakeBackend : public detail::Backend {
  public:
    // Queues the task without running it, which lets a test look at the state between a request
    // and its effect.
    void post(std::move_only_function<void()> task) override { tasks.push_back(std::move(task)); }
    void quit() override { ++quits; }
    // Parses the frame at once, so a frame that is not JSON throws here and tests can compare
    // values instead of text.
    void deliver(const std::string& document, const std::string& frame) override {
        delivered.push_back({document, json::parse(frame)});
    }
    bool is_maximized() const override { return maximized; }
    void minimize() override { ops.push_back("minimize"); }
    // Besides recording the request, this flips the flag that is_maximized() reports, so a later
    // toggle sees the window as a real one would be and asks for restore.
    void maximize() override {
        ops.push_back("maximize");
        maximized = true;
    }
    void restore() override {
        ops.push_back("restore");
        maximized = false;
    }
    void close() override { ops.push_back("close"); }
    void start_dragging() override { ops.push_back("start_dragging"); }
    void reload_page() override { ops.push_back("reload"); }

    // The task is moved out and its slot popped before it runs, so a task may post others. Those
    // join the end of the queue and run in this same loop, which ends once the queue is empty.
    void run_posted() {
        while (!tasks.empty()) {
            auto task = std::move(tasks.front());
            tasks.pop_front();
            task();
        }
    }

    struct Delivery {
        std::string document;
        json frame;
    };
    // First in, first out: the order of posting is the order of running, which the test on closing
    // depends on.
    std::deque<std::move_only_function<void()>> tasks;
    std::vector<Delivery> delivered;
    std::vector<std::string> ops;
    bool maximized = false;
    int quits = 0;
};

constexpr std::string_view PACKAGED = "orvex://localhost";

// Joins a WindowShell to the recording backend. Tests say hello for a document, send envelopes
// through call() or answer(), and then read what the backend was told or delivered.
class WindowShellTest : public testing::Test {
  protected:
    void SetUp() override { open(true); }

    // SetUp opens a resizable window. A test may call this again to replace the shell with one of
    // the other kind, while the backend and its records stay. The capability must resolve, since
    // the result is dereferenced at once.
    void open(bool resizable) {
        const shell::ResolvedAccess access = *shell::resolve_capability(
            {"desktop",
             "",
             shell::ExecutionContext::Local,
             {"main"},
             {},
             {"core:default", "core:window:allow-close", "core:window:allow-minimize",
              "core:window:allow-start-dragging", "core:window:allow-toggle-maximize"}});
        core = std::make_unique<detail::WindowShell>(
            backend, shell::AppHandle::standalone().state(), access,
            [this](shell::Invoke& call) {
                // Moving the call into `held` keeps it unanswered after the handler returns, so a
                // test can resolve it later, when another document may have taken over.
                if (call.command() == "hold") {
                    held.push_back(std::move(call));
                    return true;
                }
                // Keeps the channel for later sends and answers whether the argument could be read
                // as one.
                if (call.command() == "open_channel") {
                    auto channel = call.arg_channel("channel");
                    if (channel) channels.push_back(*channel);
                    call.resolve(static_cast<bool>(channel));
                    return true;
                }
                // False says the command is not one of the handler's, and the page then hears
                // "Command nope not found" or the like.
                return false;
            },
            "main", resizable);
        // The window commands need this: after window_closed() they answer "window not found".
        core->window_opened();
    }

    // One call of `document`; gives the frames that document heard for it.
    std::vector<json> call(const std::string& document, std::string command,
                           json args = json::object(), std::string_view origin = PACKAGED) {
        // The id is raised before use, so after a call `next_id` still equals the id of that call,
        // and tests compare the reply's "call" with it.
        std::string envelope = json{{"id", ++next_id}, {"command", command}, {"args", args}}.dump();
        // Remembers where the earlier deliveries end, so that the frames returned are just those
        // that arrived during this call.
        const std::size_t before = backend.delivered.size();
        core->receive(origin, document, envelope);
        // Answers are posted, not delivered from within receive(), so without this the call would
        // seem to have no reply.
        backend.run_posted();
        std::vector<json> frames;
        for (std::size_t i = before; i < backend.delivered.size(); ++i) {
            EXPECT_EQ(backend.delivered[i].document, document);
            frames.push_back(backend.delivered[i].frame);
        }
        return frames;
    }

    // For commands that answer exactly once. The count check does not stop the test, so an empty
    // list gives a null value here rather than calling back() on nothing.
    json answer(const std::string& document, std::string command, json args = json::object()) {
        auto frames = call(document, std::move(command), std::move(args));
        EXPECT_EQ(frames.size(), 1u);
        return frames.empty() ? json() : frames.back();
    }

    // Declared ahead of `core` and so destroyed after it, as the shell works on this very object.
    FakeBackend backend;
    std::unique_ptr<detail::WindowShell> core;
    std::vector<shell::Invoke> held;
    std::vector<shell::Channel> channels;
    int next_id = 0;
};

TEST_F(WindowShellTest, OnlyAPackagedDocumentBecomesTheOneThatHears) {
    core->hello("http://127.0.0.1:8000", "remote");
    EXPECT_FALSE(core->is_current("remote"));
    core->hello("orvex://localhost.evil", "lookalike");
    EXPECT_FALSE(core->is_current("lookalike"));
    core->hello(PACKAGED, "");
    EXPECT_FALSE(core->is_current(""));
    core->hello(PACKAGED, "a");
    EXPECT_TRUE(core->is_current("a"));
    // A later hello of another origin does not take the place of the packaged document.
    core->hello("http://127.0.0.1:8000", "remote");
    EXPECT_TRUE(core->is_current("a"));
    // The foreign hello has not disturbed "a" in its calls either: it still gets its answer, under
    // the id it sent.
    const json reply = answer("a", "plugin:window|is_maximized");
    EXPECT_EQ(reply, (json{{"call", next_id}, {"ok", false}}));
}

// The call is made by "a" and resolved after "b" has said hello. The late answer goes to neither
// document, so "b" cannot take it for a reply to a call of its own.
TEST_F(WindowShellTest, AnAnswerReachesOnlyTheDocumentThatAsked) {
    core->hello(PACKAGED, "a");
    EXPECT_TRUE(call("a", "hold").empty());
    ASSERT_EQ(held.size(), 1u);
    core->hello(PACKAGED, "b");
    held[0].resolve("late");
    backend.run_posted();
    // The text after << is evaluated only when the check fails, so element 0 is not read from an
    // empty list.
    EXPECT_TRUE(backend.delivered.empty()) << backend.delivered[0].document;
    // The new document's own calls are answered.
    const json reply = answer("b", "nope");
    EXPECT_EQ(reply, (json{{"call", next_id}, {"error", "Command nope not found"}}));
}

// Being the current document is not enough, as the origin is checked with the call itself. The
// refusal still goes back to the document, and the backend is not asked for anything.
TEST_F(WindowShellTest, ACallFromAnotherOriginIsRefused) {
    core->hello(PACKAGED, "a");
    const auto frames = call("a", "plugin:window|minimize", json::object(), "http://127.0.0.1:1");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]["error"], "Command plugin:window|minimize not allowed from this page");
    EXPECT_TRUE(backend.ops.empty());
}

TEST_F(WindowShellTest, WindowCommandsReachTheBackendForTheirOwnWindowOnly) {
    core->hello(PACKAGED, "a");
    struct Case {
        const char* command;
        json args;
        json reply;  // {"ok": ...} or {"error": ...}
        std::vector<std::string> ops;
    };
    // The order of the cases matters, because they share the backend's maximized flag: the first
    // toggle maximizes, the second restores, and so is_maximized answers false afterwards. No
    // label means the caller's own window; another name, or a label that is a number, gives
    // "window not found".
    const Case cases[] = {
        {"minimize", json::object(), {{"ok", nullptr}}, {"minimize"}},
        {"minimize", {{"label", "main"}}, {{"ok", nullptr}}, {"minimize"}},
        {"minimize", {{"label", "other"}}, {{"error", "window not found"}}, {}},
        {"minimize", {{"label", 1}}, {{"error", "window not found"}}, {}},
        {"toggle_maximize", json::object(), {{"ok", nullptr}}, {"maximize"}},
        {"internal_toggle_maximize", json::object(), {{"ok", nullptr}}, {"restore"}},
        {"start_dragging", json::object(), {{"ok", nullptr}}, {"start_dragging"}},
        {"is_maximized", json::object(), {{"ok", false}}, {}},
        {"is_visible",
         json::object(),
         {{"error", "Command plugin:window|is_visible not found"}},
         {}},
    };
    for (const auto& c : cases) {
        backend.ops.clear();
        json reply = answer("a", std::string("plugin:window|") + c.command, c.args);
        // The call id differs from case to case, so it is dropped before the replies are compared.
        reply.erase("call");
        EXPECT_EQ(reply, c.reply) << c.command << " " << c.args;
        EXPECT_EQ(backend.ops, c.ops) << c.command << " " << c.args;
    }
}

// The toggle is answered with success and a null result, but the backend hears neither maximize
// nor restore.
TEST_F(WindowShellTest, AWindowThatCannotBeResizedIsNotMaximized) {
    open(false);
    core->hello(PACKAGED, "a");
    EXPECT_EQ(answer("a", "plugin:window|toggle_maximize")["ok"], nullptr);
    EXPECT_TRUE(backend.ops.empty());
}

TEST_F(WindowShellTest, CloseAnswersBeforeTheWindowGoes) {
    core->hello(PACKAGED, "a");
    // Built by hand because call() would run both posted tasks at once and hide their order.
    std::string envelope =
        json{{"id", 7}, {"command", "plugin:window|close"}, {"args", json::object()}}.dump();
    core->receive(PACKAGED, "a", envelope);
    // Two tasks wait: the answer first, then the closing. Running just the first must deliver a
    // frame and leave `ops` empty; the other way round the page could be gone before its answer
    // came.
    ASSERT_EQ(backend.tasks.size(), 2u);
    backend.tasks.front()();
    backend.tasks.pop_front();
    EXPECT_EQ(backend.delivered.size(), 1u);
    EXPECT_TRUE(backend.ops.empty());
    backend.run_posted();
    EXPECT_EQ(backend.ops, std::vector<std::string>{"close"});
    // Once the window has gone, its commands find no window.
    core->window_closed();
    EXPECT_EQ(answer("a", "plugin:window|minimize")["error"], "window not found");
}

// All three listeners share channel 5, so the "id" in the message is what tells them apart. It is
// the number that listen answered with and that unlisten takes.
TEST_F(WindowShellTest, ResizeListenersHearUntilUnlistenedOrTheirDocumentGoes) {
    core->hello(PACKAGED, "a");
    const json handler = {{"__orvexChannel", 5}};
    const json first =
        answer("a", "plugin:event|listen", {{"event", "window-resized"}, {"handler", handler}});
    const json other =
        answer("a", "plugin:event|listen", {{"event", "focus"}, {"handler", handler}});
    const json second =
        answer("a", "plugin:event|listen", {{"event", "window-resized"}, {"handler", handler}});
    ASSERT_TRUE(first["ok"].is_number() && other["ok"].is_number() && second["ok"].is_number());

    core->window_resized(800, 600);
    backend.run_posted();
    // Three listen answers and two resize frames make five. The "focus" listener adds none, and
    // the two resize listeners hear in the order they were added.
    ASSERT_EQ(backend.delivered.size(), 5u);
    EXPECT_EQ(backend.delivered[3].frame,
              (json{{"channel", 5},
                    {"message",
                     {{"event", "window-resized"},
                      {"id", first["ok"]},
                      {"payload", {{"width", 800}, {"height", 600}}}}}}));
    EXPECT_EQ(backend.delivered[4].frame["message"]["id"], second["ok"]);

    EXPECT_EQ(answer("a", "plugin:event|unlisten", {{"eventId", first["ok"]}})["ok"], nullptr);
    core->window_resized(900, 700);
    backend.run_posted();
    // The unlisten answer is the sixth delivery and the one remaining listener's frame the
    // seventh, at index 6.
    ASSERT_EQ(backend.delivered.size(), 7u);
    EXPECT_EQ(backend.delivered[6].frame["message"]["id"], second["ok"]);

    // A new document: the old one's listeners will never hear again.
    core->hello(PACKAGED, "b");
    core->window_resized(1000, 700);
    backend.run_posted();
    EXPECT_EQ(backend.delivered.size(), 7u);
}

TEST_F(WindowShellTest, EventCommandsRefuseBadArguments) {
    core->hello(PACKAGED, "a");
    // Texts are compared whole: each names the argument, the command and the reason. A missing key
    // and a value of the wrong type have different reasons.
    const std::pair<json, std::string> cases[] = {
        {{{"handler", {{"__orvexChannel", 1}}}},
         "invalid args `event` for command `plugin:event|listen`: missing required key event"},
        {{{"event", "window-resized"}},
         "invalid args `handler` for command `plugin:event|listen`: missing required key handler"},
    };
    for (const auto& [args, text] : cases)
        EXPECT_EQ(answer("a", "plugin:event|listen", args)["error"], text) << args;
    EXPECT_EQ(answer("a", "plugin:event|unlisten", {{"eventId", "x"}})["error"],
              "invalid args `eventId` for command `plugin:event|unlisten`: expected a number");
    EXPECT_EQ(
        answer("a", "plugin:event|unlisten", json::object())["error"],
        "invalid args `eventId` for command `plugin:event|unlisten`: missing required key eventId");
}

// The document is checked twice, when send() is called and again when the posted task runs. True
// from send() therefore means accepted, not delivered: "late" returns true and is dropped, while
// "again" returns false at once.
TEST_F(WindowShellTest, AChannelOfADocumentThatHasGoneFailsToSend) {
    core->hello(PACKAGED, "a");
    EXPECT_EQ(answer("a", "open_channel", {{"channel", {{"__orvexChannel", 3}}}})["ok"], true);
    ASSERT_EQ(channels.size(), 1u);
    EXPECT_TRUE(channels[0].send("hi"));
    backend.run_posted();
    ASSERT_EQ(backend.delivered.size(), 2u);
    EXPECT_EQ(backend.delivered[1].frame, (json{{"channel", 3}, {"message", "hi"}}));
    // Sent while the document was there, delivered after it went: dropped.
    EXPECT_TRUE(channels[0].send("late"));
    core->hello(PACKAGED, "b");
    backend.run_posted();
    EXPECT_EQ(backend.delivered.size(), 2u);
    EXPECT_FALSE(channels[0].send("again"));
}

TEST_F(WindowShellTest, ADyingPageIsLoadedAgainUntilItKeepsDying) {
    using namespace std::chrono_literals;
    // The time of each death is passed in, so a minute goes by in the test without waiting.
    const auto start = detail::RendererDeaths::Clock::time_point{} + 1h;
    core->hello(PACKAGED, "a");
    core->renderer_ended(false, start);  // a normal end (the window closing) is left alone
    EXPECT_TRUE(backend.ops.empty());
    // Even a normal end leaves no current document, though nothing is reloaded.
    EXPECT_FALSE(core->is_current("a"));

    // Three deaths within a minute, then one more after the first has left the minute.
    for (auto at : {start, start + 10s, start + 20s, start + 61s}) core->renderer_ended(true, at);
    // At 61 s the death at 0 s has left the minute, so those at 10, 20 and 61 s count as three and
    // the page is loaded again.
    EXPECT_EQ(backend.ops, std::vector<std::string>(4, "reload"));
    EXPECT_EQ(backend.quits, 0);
    EXPECT_FALSE(core->failure());

    // The fourth within one minute ends the window with the failure.
    core->renderer_ended(true, start + 62s);
    // At 62 s the deaths at 10, 20, 61 and 62 s all fall within one minute. The fourth asks for no
    // further reload; the shell quits once and keeps the failure text.
    EXPECT_EQ(backend.ops.size(), 4u);
    EXPECT_EQ(backend.quits, 1);
    ASSERT_TRUE(core->failure());
    EXPECT_EQ(*core->failure(), detail::INTERFACE_KEPT_STOPPING);
}

// In an editable field the selection changes nothing, and the full list is given either way.
// Elsewhere a selection gives Copy alone, and without one the list is empty.
TEST(ContextMenu, HoldsEditingInFieldsAndCopyOnASelectionOnly) {
    using enum detail::MenuEntry;
    const std::tuple<bool, bool, std::vector<detail::MenuEntry>> cases[] = {
        {true, false, {Undo, Redo, Separator, Cut, Copy, Paste, Separator, SelectAll}},
        {true, true, {Undo, Redo, Separator, Cut, Copy, Paste, Separator, SelectAll}},
        {false, true, {Copy}},
        {false, false, {}},
    };
    for (const auto& [editable, selection, entries] : cases)
        EXPECT_EQ(detail::context_menu_entries(editable, selection), entries)
            << editable << selection;
}

// A category matches by itself or with a further part after a dot. So "qt.webchannel.publisher" is
// off, while "qt.webchannelx" merely begins with the same letters and stays on.
TEST(LogFilter, KeepsTheWebChannelAndItsTransportOff) {
    const std::pair<const char*, bool> cases[] = {
        {"qt.webchannel", true},
        {"qt.webchannel.publisher", true},
        {"qt.webengine.webchanneltransport", true},
        {"qt.webengine.webchanneltransport.debug", true},
        {"qt.webenginecontext", false},
        {"qt.webengine.libraryinfo", false},
        {"qt.webchannelx", false},
        {"orvex.shell", false},
        {"default", false},
    };
    for (const auto& [name, off] : cases)
        EXPECT_EQ(detail::is_bridge_log_category(name), off) << name;
}

}  // namespace
