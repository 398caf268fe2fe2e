// The command bridge without a window: envelopes, replies, argument errors, the responder's
// once-only answer, routing, the task runtime, and the rules of origin, sandbox and folder, and the
// engine's allocator bound.

#include "shell/core/bridge.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "orvex/shell/app.hpp"
#include "platform/secure_wipe.hpp"
#include "shell/core/engine_memory.hpp"
#include "shell/core/sandbox.hpp"
#include "shell/core/user_folder.hpp"

namespace shell = orvex::shell;
namespace detail = orvex::shell::detail;
using nlohmann::json;

namespace {

// Collects the replies a responder hands out, from any thread.
struct Replies {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<shell::Reply> got;

    // The callback keeps a pointer to this object, so a Replies must outlive each responder made
    // from it. The tests declare it first for that reason: a call that is dropped unanswered still
    // writes its rejection here.
    shell::Responder responder(std::string command) {
        return shell::Responder(std::move(command), [this](shell::Reply reply) {
            std::lock_guard lock(mutex);
            got.push_back(std::move(reply));
            changed.notify_all();
        });
    }
    // The condition is checked before waiting, so replies that have already come return at once.
    // False means that five seconds passed without enough of them.
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return got.size() >= count; });
    }
};

// The command is needed twice, for the call and for its responder, and the order in which
// arguments are evaluated is not fixed. It is therefore copied into both and not moved. The app
// handle is an empty one, which is enough for reading arguments.
shell::Invoke call_with(std::string command, json args, Replies& replies,
                        shell::Invoke::ChannelOpener opener = {}) {
    return shell::Invoke(command, std::move(args), shell::AppHandle(), replies.responder(command),
                         std::move(opener));
}

}  // namespace

struct ArgCase {
    json args;
    std::string expected;  // the text, or the error
    bool ok;
};

class ArgString : public testing::TestWithParam<ArgCase> {};

TEST_P(ArgString, ReadsATextOrNamesTheKeyAndCommand) {
    Replies replies;
    auto call = call_with("load_session", GetParam().args, replies);
    const auto server = call.arg_string("server");
    ASSERT_EQ(server.has_value(), GetParam().ok) << GetParam().args.dump();
    // One field serves both outcomes: it is compared with the text when the read worked and with
    // the error text when it failed.
    EXPECT_EQ(server ? *server : server.error().text, GetParam().expected);
}

// Keys match by case, so "Server" counts as missing. A null value is present but of the wrong
// type, and so gets "expected a string". Arguments that are no object are refused before the key
// is looked up, even an array that contains the word "server".
INSTANTIATE_TEST_SUITE_P(
    Arguments, ArgString,
    testing::Values(
        ArgCase{{{"server", "https://chat.example"}}, "https://chat.example", true},
        ArgCase{{{"server", ""}}, "", true}, ArgCase{{{"server", "a"}, {"extra", 1}}, "a", true},
        ArgCase{json::object(),
                "invalid args `server` for command `load_session`: missing required key server",
                false},
        ArgCase{{{"Server", "x"}},
                "invalid args `server` for command `load_session`: missing required key server",
                false},
        ArgCase{{{"server", 5}},
                "invalid args `server` for command `load_session`: expected a string",
                false},
        ArgCase{{{"server", nullptr}},
                "invalid args `server` for command `load_session`: expected a string",
                false},
        ArgCase{{{"server", {{"a", 1}}}},
                "invalid args `server` for command `load_session`: expected a string",
                false},
        ArgCase{
            json::array({"server"}),
            "invalid args `server` for command `load_session`: expected a JSON object of arguments",
            false},
        ArgCase{
            json("raw"),
            "invalid args `server` for command `load_session`: expected a JSON object of arguments",
            false}));

TEST(ArgChannel, ReadsAChannelMarkerOrNamesTheKey) {
    Replies replies;
    std::vector<std::pair<std::uint64_t, json>> delivered;
    // The opener turns the id found in the arguments into a Channel. This one records each message
    // with the id it was sent under, which shows that the id from the marker reaches the sender.
    auto opener = [&](std::uint64_t id) {
        return shell::Channel(id, [&](std::uint64_t channel, const json& message) {
            delivered.emplace_back(channel, message);
            return true;
        });
    };
    // On the page's side a channel is the object {"__orvexChannel": 4}. The 4 comes back as the
    // channel's id and again with each delivered message.
    auto good =
        call_with("apply_startup_update", {{"status", {{"__orvexChannel", 4}}}}, replies, opener);
    auto channel = good.arg_channel("status");
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->id(), 4u);
    EXPECT_TRUE(channel->send("Installing update…"));
    EXPECT_EQ(delivered, (std::vector<std::pair<std::uint64_t, json>>{{4, "Installing update…"}}));

    // The marker's value must be a number that is not negative: -1 and the text "4" are both
    // refused. A bare 4 or an object with another key is no marker at all.
    const std::pair<json, std::string> bad[] = {
        {json::object(), "missing required key status"},
        {{{"status", 4}}, "expected a channel"},
        {{{"status", "channel"}}, "expected a channel"},
        {{{"status", {{"__orvexChannel", -1}}}}, "expected a channel"},
        {{{"status", {{"__orvexChannel", "4"}}}}, "expected a channel"},
        {{{"status", {{"id", 4}}}}, "expected a channel"},
    };
    for (const auto& [args, reason] : bad) {
        auto call = call_with("apply_startup_update", args, replies, opener);
        const auto result = call.arg_channel("status");
        ASSERT_FALSE(result) << args.dump();
        EXPECT_EQ(result.error().text,
                  "invalid args `status` for command `apply_startup_update`: " + reason);
    }
}

TEST(Channel, SendFailsWhenThePageHasGone) {
    const shell::Channel gone(9, [](std::uint64_t, const json&) { return false; });
    EXPECT_FALSE(gone.send("x"));
    // A channel without a sender reports failure just as one whose page has gone, so a caller has
    // a single result to check.
    const shell::Channel unconnected(9, {});
    EXPECT_FALSE(unconnected.send("x"));
}

TEST(Responder, AnswersOnceWhateverFollows) {
    Replies replies;
    {
        // The inner scope ends the responder's life before the replies are counted. An extra
        // answer from its destructor would then be seen as well.
        auto responder = replies.responder("c");
        responder.resolve("first");
        responder.reject("second");
        responder.resolve("third");
        EXPECT_TRUE(responder.answered());
    }
    ASSERT_EQ(replies.got.size(), 1u);
    EXPECT_TRUE(replies.got[0].ok);
    EXPECT_EQ(replies.got[0].value, "first");
}

TEST(Responder, ADroppedCallStillRejects) {
    Replies replies;
    { auto responder = replies.responder("apply_startup_update"); }
    ASSERT_EQ(replies.got.size(), 1u);
    EXPECT_FALSE(replies.got[0].ok);
    EXPECT_EQ(replies.got[0].value, "Command apply_startup_update ended without an answer");

    // Moving hands the duty on: one answer in all.
    Replies moved;
    {
        // Both objects are destroyed at the end of the scope, and the one moved from must stay
        // silent there. Otherwise the rejection of a dropped call would come on top of the answer
        // 1.
        auto a = moved.responder("c");
        shell::Responder b(std::move(a));
        b.resolve(1);
    }
    EXPECT_EQ(moved.got.size(), 1u);
    // Assigning over a responder that has not answered answers it first.
    Replies assigned;
    {
        auto a = assigned.responder("a");
        auto b = assigned.responder("b");
        // The assignment ends the duty for command "a", so its rejection comes first. Afterwards
        // the variable a answers for command "b", and the 2 is that command's reply.
        a = std::move(b);
        a.resolve(2);
    }
    ASSERT_EQ(assigned.got.size(), 2u);
    EXPECT_EQ(assigned.got[0].value, "Command a ended without an answer");
    EXPECT_EQ(assigned.got[1].value, 2);
}

TEST(Responder, JsonTextAnswers) {
    Replies replies;
    // The text is parsed before it is sent: "null" arrives as a JSON null and the quoted text as
    // token without its quotes. Text that doesn't parse turns the answer into a rejection.
    replies.responder("c").resolve_json_text("null");
    replies.responder("c").resolve_json_text("\"token\"");
    replies.responder("c").resolve_json_text("not json");
    ASSERT_EQ(replies.got.size(), 3u);
    EXPECT_TRUE(replies.got[0].ok && replies.got[0].value.is_null());
    EXPECT_EQ(replies.got[1].value, "token");
    EXPECT_FALSE(replies.got[2].ok);
}

TEST(Envelope, ReadsOrRefusesThePagesCall) {
    const auto good = detail::parse_envelope(
        {{"id", 7}, {"command", "load_session"}, {"args", {{"server", "s"}}}});
    ASSERT_TRUE(good);
    EXPECT_EQ(good->command, "load_session");
    EXPECT_EQ(good->args, (json{{"server", "s"}}));
    // Leaving out "args" is allowed and means an empty object, so a handler can look up keys
    // without testing for null first. Arguments that are present but no object are refused below.
    const auto no_args = detail::parse_envelope({{"id", 1}, {"command", "x"}});
    ASSERT_TRUE(no_args);
    EXPECT_EQ(no_args->args, json::object());
    for (const json& bad :
         {json(), json("text"), json::array(), json{{"id", 1}}, json{{"command", 5}},
          json{{"command", "x"}, {"args", 5}}, json{{"command", "x"}, {"args", json::array()}}}) {
        const auto refused = detail::parse_envelope(bad);
        ASSERT_FALSE(refused) << bad.dump();
        EXPECT_TRUE(refused.error().text.starts_with("invalid command call"))
            << refused.error().text;
    }
}

TEST(PageCall, ReadsTheIdAndTheEnvelopeOfTheText) {
    const auto good =
        detail::read_page_call(R"({"id":7,"command":"load_session","args":{"server":"s"}})");
    EXPECT_EQ(good.id, 7);
    ASSERT_TRUE(good.envelope);
    EXPECT_EQ(good.envelope->args, (json{{"server", "s"}}));
    // No id: nothing on the page waits, so nothing is answered.
    EXPECT_TRUE(detail::read_page_call("not json").id.is_null());
    // An array that holds the word "id" has no id member, so it is treated like text that is no
    // JSON.
    EXPECT_TRUE(detail::read_page_call(R"(["id", 7])").id.is_null());
    // The id is kept although the envelope is refused. Without it the refusal could not be matched
    // to the call that waits on the page.
    const auto bad = detail::read_page_call(R"({"id":3,"command":5})");
    EXPECT_EQ(bad.id, 3);
    EXPECT_FALSE(bad.envelope);
}

TEST(PageCall, AMessageNestedTooDeeplyIsRefusedWithoutEndingTheProgram) {
    // A few hundred kilobytes of brackets, which the page can send in one call.
    constexpr std::size_t depth = 200'000;
    // This makes 400,000 characters that are valid JSON, so the refusal can't be blamed on the
    // syntax. The three texts put them in the arguments, in a member the bridge doesn't use and in
    // the command, because the limit holds for the whole message.
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    const std::string texts[] = {
        R"({"id":4,"command":"echo","args":{"value":)" + deep + "}}",
        R"({"id":4,"command":"echo","args":{},"extra":)" + deep + "}",
        R"({"id":4,"command":)" + deep + "}",
    };
    for (const auto& text : texts) {
        const auto call = detail::read_page_call(text);
        // The id stands before the deep part in each text and must survive the refusal, so that
        // the page gets its error.
        EXPECT_EQ(call.id, 4);
        ASSERT_FALSE(call.envelope);
        EXPECT_EQ(call.envelope.error().text, "invalid command call: nested too deeply");
        // The answer is written as the page would get it.
        EXPECT_FALSE(detail::reply_frame(call.id, {false, call.envelope.error().text}).empty());
    }
    // Nesting as deep as a page's arguments ever go is read as it is.
    std::string nested = "1";
    // Each round adds one pair of brackets, so 32 arrays surround the 1. The text has no spaces,
    // which lets the compact dump below be compared with it directly.
    for (int i = 0; i < 32; ++i) nested = "[" + nested + "]";
    const auto fine =
        detail::read_page_call(R"({"id":5,"command":"echo","args":{"value":)" + nested + "}}");
    ASSERT_TRUE(fine.envelope);
    EXPECT_EQ(fine.envelope->args.at("value").dump(), nested);
}

TEST(ReplyText, IsAlwaysOneValidJsonText) {
    const std::pair<shell::Reply, json> cases[] = {
        {{true, nullptr}, {{"ok", nullptr}}},
        {{true, "</script><script>alert(1)</script>"},
         {{"ok", "</script><script>alert(1)</script>"}}},
        {{false, "Invalid session token."}, {{"error", "Invalid session token."}}},
        {{true, {{"a", {1, 2}}}}, {{"ok", {{"a", {1, 2}}}}}},
    };
    for (const auto& [reply, expected] : cases)
        EXPECT_EQ(json::parse(detail::reply_text(reply)), expected);
    // Bytes that are not UTF-8 are repaired, never a throw or a broken reply.
    const auto repaired =
        json::parse(detail::reply_text({false, std::string("bad \xff\xfe text")}));
    // Only the type is checked, since the characters that replace the bad bytes are not part of
    // the contract here. What counts is that parsing the reply did not throw.
    EXPECT_TRUE(repaired.at("error").is_string());
}

TEST(ReplyFrame, CarriesTheCallIdBesideTheAnswer) {
    EXPECT_EQ(json::parse(detail::reply_frame(7, {true, "x"})), (json{{"call", 7}, {"ok", "x"}}));
    // The id goes back with the type it came in, here a text, because the page uses it to find the
    // waiting call.
    EXPECT_EQ(json::parse(detail::reply_frame("a", {false, "no"})),
              (json{{"call", "a"}, {"error", "no"}}));
    // A channel message has "channel" and "message" in place of "call" and an outcome, so the page
    // can tell the two kinds of frame apart by their keys.
    EXPECT_EQ(json::parse(detail::message_frame(3, {{"n", 1}})),
              (json{{"channel", 3}, {"message", {{"n", 1}}}}));
}

// The comparison is on the exact text, without normalising anything. A trailing slash, a port,
// capitals or a longer host name each make it another origin.
TEST(PackagedOrigin, IsOnlyTheShellsOwnOriginExactly) {
    EXPECT_TRUE(detail::is_packaged_origin("orvex://localhost"));
    for (const char* other : {"", "null", "orvex://localhost/", "orvex://localhost:80",
                              "ORVEX://localhost", "orvex://localhost.example", "http://localhost",
                              "orvex://evil", "https://orvex://localhost"})
        EXPECT_FALSE(detail::is_packaged_origin(other)) << other;
}

TEST(WipeJson, OverwritesEveryTextAndLeavesNull) {
    json value = {{"server", "https://chat.example"},
                  {"token", "0123456789abcdefghijklmnopqrstuvwxyzABCDEFG"},
                  {"nested", {{"list", {"secret", 1, true}}}}};
    std::string& token = value["token"].get_ref<std::string&>();
    const char* bytes = token.data();
    const std::size_t size = token.size();
    std::vector<char> seen;
    {
        // The buffer stays allocated after the text is wiped, so its bytes can be read.
        json kept = std::move(value);
        std::string& moved = kept["token"].get_ref<std::string&>();
        // Moving the JSON value must hand over the same buffer. If the text had been copied, the
        // pointer taken above would refer to memory that no longer belongs to it.
        ASSERT_EQ(moved.data(), bytes);
        orvex::platform::secure_wipe(moved);
        // The bytes have to be copied before wipe_json runs. After that call the value is null,
        // its string no longer exists, and reading through the old pointer would be undefined.
        seen.assign(bytes, bytes + size);
        detail::wipe_json(kept);
        EXPECT_TRUE(kept.is_null());
    }
    EXPECT_EQ(seen, std::vector<char>(size, '\0'));
}

// The fixture joins a dispatcher to two logs: handled, filled by the handlers a test supplies, and
// builtin_calls, filled by the plugin callback. Comparing them shows how far a command got before
// it was answered or refused.
class DispatcherTest : public testing::Test {
  protected:
    // The "main" window gets the default core permissions and minimize on top. Maximize is in
    // neither, which gives the tests a plugin command that the access rules refuse.
    shell::ResolvedAccess access =
        *shell::resolve_capability({"desktop",
                                    "",
                                    shell::ExecutionContext::Local,
                                    {"main"},
                                    {},
                                    {"core:default", "core:window:allow-minimize"}});
    std::shared_ptr<detail::AppState> state = shell::AppHandle::standalone().state();
    std::vector<std::string> handled;
    std::vector<std::string> builtin_calls;
    Replies replies;

    // The plugin callback logs each command that passes the access check but takes only minimize.
    // For others it returns false, which the dispatcher turns into "not found". It refers to the
    // fixture, so the dispatcher must not outlive the test.
    detail::Dispatcher make(shell::CommandHandler handler) {
        return detail::Dispatcher(
            state, access, std::move(handler),
            [this](std::string_view plugin, std::string_view command, shell::Invoke& call) {
                builtin_calls.push_back(std::string(plugin) + "/" + std::string(command));
                if (command != "minimize") return false;
                call.resolve(nullptr);
                return true;
            });
    }

    shell::Reply route(const detail::Dispatcher& dispatcher, std::string command,
                       json args = json::object(), bool packaged = true) {
        // Replies pile up over several calls within a test, so the new one is recognised by the
        // count rising by one from here.
        const std::size_t before = replies.got.size();
        dispatcher.dispatch({1, command, std::move(args)}, {packaged, "main"},
                            replies.responder(command), {});
        EXPECT_TRUE(replies.wait_for(before + 1));
        // A worker may have sent the reply, so the list is read under the same lock that the
        // responder's callback takes.
        std::lock_guard lock(replies.mutex);
        EXPECT_EQ(replies.got.size(), before + 1) << command;
        return replies.got.back();
    }
};

TEST_F(DispatcherTest, RoutesNativeAndPluginCommands) {
    auto dispatcher = make([this](shell::Invoke& call) {
        handled.push_back(call.command());
        if (call.command() != "load_session") return false;
        call.resolve(nullptr);
        return true;
    });
    // The two refusals differ: "not allowed by ACL" comes before the plugin is asked, while "not
    // found" means that nobody took the command. Names are not trimmed, hence the double space in
    // the text for "load_session ".
    const std::tuple<std::string, bool, json> cases[] = {
        {"load_session", true, nullptr},
        {"Load_session", false, "Command Load_session not found"},
        {"load_session ", false, "Command load_session  not found"},
        {"load_sessio", false, "Command load_sessio not found"},
        {"plugin:window|minimize", true, nullptr},
        {"plugin:window|is_visible", false, "Command plugin:window|is_visible not found"},
        {"plugin:window|maximize", false, "Command plugin:window|maximize not allowed by ACL"},
        {"plugin:updater|check", false, "Command plugin:updater|check not allowed by ACL"},
        {"plugin:", false, "Command plugin: not allowed by ACL"},
    };
    for (const auto& [command, ok, value] : cases) {
        const auto reply = route(dispatcher, command);
        EXPECT_EQ(reply.ok, ok) << command;
        EXPECT_EQ(reply.value, value) << command;
    }
    // Plugin commands never reach the program's handler, refused ones not even the plugin.
    EXPECT_EQ(handled, (std::vector<std::string>{"load_session", "Load_session", "load_session ",
                                                 "load_sessio"}));
    EXPECT_EQ(builtin_calls, (std::vector<std::string>{"window/minimize", "window/is_visible"}));
}

TEST_F(DispatcherTest, APageOfAnotherOriginGetsNoCommandAtAll) {
    auto dispatcher = make([this](shell::Invoke& call) {
        handled.push_back(call.command());
        call.resolve(true);
        return true;
    });
    for (const char* command :
         {"load_session", "plugin:window|minimize", "plugin:window|maximize"}) {
        // The false marks the page as not packaged. Maximize, which the access rules would refuse
        // anyway, gets the same text as the others, so the origin is judged before the
        // permissions.
        const auto reply = route(dispatcher, command, json::object(), false);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.value, "Command " + std::string(command) + " not allowed from this page");
    }
    EXPECT_TRUE(handled.empty());
    EXPECT_TRUE(builtin_calls.empty());
}

TEST_F(DispatcherTest, FailuresOfTheHandlerBecomeRejections) {
    auto dispatcher = make([](shell::Invoke& call) -> bool {
        if (call.command() == "throws") throw std::runtime_error("boom");
        // A thrown value that is no std::exception has no text to pass on, so the rejection names
        // only the command.
        if (call.command() == "throws_other") throw 5;
        // Returning false would normally give "not found". The responder already holds an answer
        // by then and ignores the second one.
        if (call.command() == "refuses_after_answer") {
            call.reject("its own text");
            return false;
        }
        return false;
    });
    EXPECT_EQ(route(dispatcher, "throws").value, "Command throws failed: boom");
    EXPECT_EQ(route(dispatcher, "throws_other").value, "Command throws_other failed");
    // A handler that answered keeps its answer even when it reports the call as not taken.
    EXPECT_EQ(route(dispatcher, "refuses_after_answer").value, "its own text");
}

TEST_F(DispatcherTest, ATakenCallMayBeAnsweredLaterFromAWorker) {
    std::thread::id answered_on;
    std::mutex mutex;
    auto dispatcher = make([&](shell::Invoke& call) {
        // The handle is copied out of the call first, because the call itself moves into the task.
        // The copy stays valid while spawn runs, whatever state the moved call is in.
        shell::AppHandle(call.app()).spawn([&, call = std::move(call)]() mutable {
            {
                // The thread id is stored before the call is answered, so it is there once route
                // has seen the reply.
                std::lock_guard lock(mutex);
                answered_on = std::this_thread::get_id();
            }
            auto status = call.arg_string("status");
            if (!status)
                call.reject(status.error().text);
            else
                call.resolve(true);
        });
        // True tells the dispatcher that the call is taken. The answer is still to come, and the
        // responder inside the moved call now carries the duty to give it.
        return true;
    });
    // No arguments are passed, so the worker finds "status" missing. The rejection therefore also
    // shows that argument errors work away from the dispatching thread.
    const auto reply = route(dispatcher, "apply_startup_update");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(
        reply.value,
        "invalid args `status` for command `apply_startup_update`: missing required key status");
    std::lock_guard lock(mutex);
    EXPECT_NE(answered_on, std::this_thread::get_id());
}

TEST(AppHandle, StandaloneRunsTasksAndRecordsTheFirstExitRequest) {
    class Named : public shell::Plugin {
      public:
        // This name is the key under which the handle finds the plugin. The test's class name
        // plays no part in the lookup.
        std::string name() const override { return "updater"; }
    };
    const auto plugin = std::make_shared<Named>();
    const auto app = shell::AppHandle::standalone({plugin});
    EXPECT_EQ(app.plugin("updater"), plugin);
    EXPECT_EQ(app.plugin_as<Named>("updater"), plugin);
    EXPECT_EQ(app.plugin("window"), nullptr);

    std::atomic<int> ran{0};
    std::mutex mutex;
    std::condition_variable done;
    for (int i = 0; i < 20; ++i)
        app.spawn([&] {
            if (++ran == 20) done.notify_all();
        });
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(done.wait_for(lock, std::chrono::seconds(5), [&] { return ran == 20; }));
    }
    EXPECT_FALSE(app.exit_requested());
    // Joining the thread fixes the order, so the request for 0 is certain to come before the one
    // for 3. The first code stays and the later one changes nothing.
    std::thread([app] { app.exit(0); }).join();
    app.exit(3);
    EXPECT_EQ(app.exit_requested(), 0);

    // A handle without an app behind it accepts the same calls and does nothing. The exit code 1
    // is therefore not recorded anywhere.
    const shell::AppHandle empty;
    EXPECT_FALSE(empty);
    empty.spawn([] {});
    empty.exit(1);
    EXPECT_FALSE(empty.exit_requested());
}

struct SandboxCase {
    const char* name;
    uid_t user;
    const char* disable;  // the variable's value, or nullptr when unset
    bool starts;
};

class SandboxRule : public testing::TestWithParam<SandboxCase> {};

TEST_P(SandboxRule, RootStartsOnlyWithTheSandboxTurnedOff) {
    const auto& c = GetParam();
    // The lookup is passed in, so the cases run without touching the real environment. Any other
    // variable name reads as unset.
    const auto checked = detail::check_sandbox(c.user, [&](const char* name) -> const char* {
        return std::string_view(name) == "QTWEBENGINE_DISABLE_SANDBOX" ? c.disable : nullptr;
    });
    EXPECT_EQ(checked.has_value(), c.starts);
    if (!checked) {
        // The message must give both the cause and the way out, because the program won't start
        // and the user has little else to go by.
        EXPECT_NE(checked.error().text.find("as root"), std::string::npos) << checked.error().text;
        EXPECT_NE(checked.error().text.find("QTWEBENGINE_DISABLE_SANDBOX=1"), std::string::npos)
            << checked.error().text;
    }
}

// For user 0, which is root, "1" turns the sandbox off and allows the start. A value of "0" or an
// empty one counts the same as no variable, and an ordinary user starts either way.
INSTANTIATE_TEST_SUITE_P(Users, SandboxRule,
                         testing::Values(SandboxCase{"user", 1000, nullptr, true},
                                         SandboxCase{"user_with_it_off", 1000, "1", true},
                                         SandboxCase{"root", 0, nullptr, false},
                                         SandboxCase{"root_with_it_off", 0, "1", true},
                                         SandboxCase{"root_with_zero", 0, "0", false},
                                         SandboxCase{"root_with_empty", 0, "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct AllocatorCase {
    const char* name;
    std::map<std::string, std::string> environment;
    std::vector<std::pair<std::string, std::string>> set;  // what the shell sets itself
};

class EngineAllocator : public testing::TestWithParam<AllocatorCase> {};

TEST_P(EngineAllocator, BoundsThePoolsUnlessTheEnvironmentNamesABound) {
    const auto& c = GetParam();
    // A missing name gives nullptr and an empty value gives a pointer to an empty string. The rule
    // treats these differently, so the two must not be merged.
    const auto settings = detail::engine_allocator_settings([&](const char* name) -> const char* {
        const auto found = c.environment.find(name);
        return found == c.environment.end() ? nullptr : found->second.c_str();
    });
    EXPECT_EQ(settings, c.set);
}

const std::pair<std::string, std::string> arenas{"MALLOC_ARENA_MAX", "1"};
// The trailing underscore belongs to the name that glibc reads. The value is in bytes: 128 * 1024
// = 131072.
const std::pair<std::string, std::string> mapped{"MALLOC_MMAP_THRESHOLD_", "131072"};

// Each of the two settings is left out when the environment already names it, even with an empty
// value. GLIBC_TUNABLES is a list of name=value pairs split at colons, and only a full name with a
// value counts: "arena_max" without "=" and "arena_maxx=4" leave both settings in place. The
// expected pairs are in order, arenas before threshold.
INSTANTIATE_TEST_SUITE_P(
    Environments, EngineAllocator,
    testing::Values(
        AllocatorCase{"nothing_set", {}, {arenas, mapped}},
        AllocatorCase{"own_pools", {{"MALLOC_ARENA_MAX", "8"}}, {mapped}},
        AllocatorCase{"own_empty_pools", {{"MALLOC_ARENA_MAX", ""}}, {mapped}},
        AllocatorCase{"own_threshold", {{"MALLOC_MMAP_THRESHOLD_", "65536"}}, {arenas}},
        AllocatorCase{
            "both_own", {{"MALLOC_ARENA_MAX", "4"}, {"MALLOC_MMAP_THRESHOLD_", "65536"}}, {}},
        AllocatorCase{"tunable_pools", {{"GLIBC_TUNABLES", "glibc.malloc.arena_max=4"}}, {mapped}},
        AllocatorCase{"tunable_threshold_among_others",
                      {{"GLIBC_TUNABLES",
                        "glibc.malloc.check=0:glibc.malloc.mmap_threshold=65536:glibc.malloc."
                        "tcache_count=0"}},
                      {arenas}},
        AllocatorCase{"other_tunables",
                      {{"GLIBC_TUNABLES", "glibc.malloc.arena_test=4:glibc.malloc.check=0"}},
                      {arenas, mapped}},
        AllocatorCase{"tunable_name_without_value",
                      {{"GLIBC_TUNABLES", "glibc.malloc.arena_max"}},
                      {arenas, mapped}},
        AllocatorCase{"longer_tunable_name",
                      {{"GLIBC_TUNABLES", "glibc.malloc.arena_maxx=4"}},
                      {arenas, mapped}},
        AllocatorCase{"empty_tunables", {{"GLIBC_TUNABLES", ""}}, {arenas, mapped}}),
    [](const auto& info) { return std::string(info.param.name); });

// Sets or unsets one environment variable for a scope.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        // The old value is copied into a string because the pointer from getenv may no longer be
        // valid after setenv changes the variable.
        if (const char* old = std::getenv(name)) saved_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    // A variable that was unset before is unset again, not left empty. The optional keeps these
    // two cases apart, which matters to code that tests for presence.
    ~ScopedVariable() { saved_ ? ::setenv(name_, saved_->c_str(), 1) : ::unsetenv(name_); }

  private:
    // Only the pointer is kept and it is used again in the destructor, so the name must outlive
    // this object. The string literals used here do.
    const char* name_;
    std::optional<std::string> saved_;
};

TEST(AppUserFolder, IsTheCacheFolderWithTheIdentifierAndNeverAFallback) {
    {
        ScopedVariable cache("XDG_CACHE_HOME", "/x/cache");
        ScopedVariable home("HOME", "/x/home");
        EXPECT_EQ(detail::app_user_folder("com.orvex.hub2"), "/x/cache/com.orvex.hub2");
    }
    {
        // A relative XDG_CACHE_HOME is ignored as if it were unset, so the folder doesn't depend
        // on the directory the program was started in. The path then comes from HOME with
        // "/.cache" added.
        ScopedVariable cache("XDG_CACHE_HOME", "relative");
        ScopedVariable home("HOME", "/x/home");
        EXPECT_EQ(detail::app_user_folder("com.orvex.hub2"), "/x/home/.cache/com.orvex.hub2");
    }
    {
        ScopedVariable cache("XDG_CACHE_HOME", nullptr);
        ScopedVariable home("HOME", nullptr);
        // With neither variable there is no place to derive the folder from. The result is an
        // error that names HOME, not a made-up path.
        const auto folder = detail::app_user_folder("com.orvex.hub2");
        ASSERT_FALSE(folder) << *folder;
        EXPECT_NE(folder.error().text.find("HOME"), std::string::npos) << folder.error().text;
    }
    // The cache folder is valid here, so a refusal can only come from the identifier. Joined to
    // the path, an empty one or "." would mean the cache folder itself, ".." its parent, and "a/b"
    // a folder one level further down.
    ScopedVariable cache("XDG_CACHE_HOME", "/x/cache");
    for (const char* bad : {"", ".", "..", "a/b"})
        EXPECT_FALSE(detail::app_user_folder(bad)) << bad;
}
