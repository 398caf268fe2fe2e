/*
 * Drives the native command handler with a fake call and an in-memory credential store, so no
 * shell or real credential manager takes part. The handler picks a command by name, reads
 * arguments through the fake, and either answers at once or moves the whole call to a spawn
 * callback. The session tests then compare the answer, the keys read, the number of store calls
 * and the token left in the store. The body of the startup update is tested separately, with a
 * replaced run function.
 */
#include "main/command_handler.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvex::program {
namespace {

using nlohmann::json;

// The session cases save and look up under this one server, so the two constants decide what
// counts as "saved before".
const std::string SERVER = "https://chat.example";
const std::string TOKEN = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123_-x";  // 43 characters

struct FakeApp {
    // Differs from zero, so the update test can tell that the run got this application object and
    // not an empty one.
    int id = 7;
};
struct FakeChannel {
    int id = 0;
};

// A command call as the shell hands it over: arguments as the page sent them, argument errors
// in the shell's wording, and a record of every answer and of the keys that were read.
struct FakeCall {
    std::string name;
    json args = json::object();
    FakeApp application;
    // Filled before the lookup, so a key that is missing or has the wrong type is listed too. The
    // order shows where the handler stopped reading.
    std::vector<std::string> keys_read;
    std::vector<std::pair<bool, json>> answers;  // (resolved, value)

    // The view points into name, so it must not be used after the call has been moved away.
    std::string_view command() const { return name; }

    // For key "server" and command "load_session" with the reason "expected a string", this gives
    // "invalid args `server` for command `load_session`: expected a string".
    std::string argument_error(std::string_view key, std::string_view reason) const {
        return "invalid args `" + std::string(key) + "` for command `" + name +
               "`: " + std::string(reason);
    }
    // A missing key and a value of another type give different reasons; JSON null counts as
    // present, so it ends in "expected a string". An empty string passes here and is left to the
    // handler's own checks.
    platform::Result<std::string> arg_string(std::string_view key) {
        keys_read.emplace_back(key);
        auto it = args.find(key);
        if (it == args.end())
            return platform::fail(platform::ErrorKind::InvalidInput,
                                  argument_error(key, "missing required key " + std::string(key)));
        if (!it->is_string())
            return platform::fail(platform::ErrorKind::InvalidInput,
                                  argument_error(key, "expected a string"));
        return it->get<std::string>();
    }
    platform::Result<FakeChannel> arg_channel(std::string_view key) {
        keys_read.emplace_back(key);
        auto it = args.find(key);
        if (it == args.end())
            return platform::fail(platform::ErrorKind::InvalidInput,
                                  argument_error(key, "missing required key " + std::string(key)));
        // The order matters: the type test comes first, and the key must be known to exist before
        // the non-const index operator is used, since that operator would insert a null for an
        // absent key.
        if (!it->is_object() || !it->contains("__orvexChannel") ||
            !(*it)["__orvexChannel"].is_number_integer())
            return platform::fail(platform::ErrorKind::InvalidInput,
                                  argument_error(key, "expected a channel"));
        // {"__orvexChannel": 3} becomes a channel with id 3.
        return FakeChannel{(*it)["__orvexChannel"].get<int>()};
    }
    FakeApp& app() { return application; }
    void resolve(json value) { answers.emplace_back(true, std::move(value)); }
    void reject(json value) { answers.emplace_back(false, std::move(value)); }
};

// Leaves both records empty, so whatever they hold later comes from the handler.
FakeCall make_call(std::string name, json args) {
    FakeCall call;
    call.name = std::move(name);
    call.args = std::move(args);
    return call;
}

// Looks straight into the store's entries instead of loading through the session vault, so a
// mistake in the vault's read path can't hide what was really saved. Returns nothing if the server
// has no entry.
std::optional<std::string> stored_token(const platform::MemoryCredentialStore& store,
                                        const std::string& server) {
    for (const auto& [key, entry] : store.entries()) {
        auto target = platform::utf16_to_utf8(key.first);
        if (target && *target == "OrvexHub2/session/" + server)
            return std::string(entry.blob.begin(), entry.blob.end());
    }
    return std::nullopt;
}

// What one dispatch left behind. A call given to the spawn callback has its contents in spawned;
// otherwise they are in call.
struct Outcome {
    bool handled = false;
    FakeCall call;
    std::optional<FakeCall> spawned;
};

Outcome dispatch(FakeCall call, platform::MemoryCredentialStore& store) {
    Outcome outcome;
    // The callback only keeps the moved call and runs nothing, so a test sees the state at the
    // moment of the hand-over.
    outcome.handled = dispatch_command_with(
        call, store, [&](FakeCall&& moved) { outcome.spawned = std::move(moved); });
    // The handler worked on the local object, so its records have to be moved out before it goes
    // out of scope.
    outcome.call = std::move(call);
    return outcome;
}

// The names are near misses: other case, added blanks or newline, one character too few or too
// many, the empty name and a plugin key. The last one has 13 characters, "load_session" plus a
// NUL, and would pass for the real command if names were compared as C strings.
TEST(DispatchCommand, LeavesEveryOtherNameUnansweredForTheShell) {
    // clang-format off
    const std::vector<std::string> names = {
        "Load_session", "load_session ", " load_session", "load_sessio", "LOAD_SESSION",
        "store_sessions", "clear", "apply_startup_update2", "", "plugin:window|close",
        "load_session\n", std::string("load_session\0", 13),
    };
    // clang-format on
    for (const auto& name : names) {
        platform::MemoryCredentialStore store;
        // The server argument is a valid one, so nothing but the name can be the reason for
        // leaving the call alone.
        auto outcome = dispatch(make_call(name, {{"server", SERVER}}), store);
        EXPECT_FALSE(outcome.handled) << "\"" << name << "\"";
        EXPECT_TRUE(outcome.call.answers.empty()) << "\"" << name << "\"";
        EXPECT_TRUE(outcome.call.keys_read.empty()) << "\"" << name << "\"";
        EXPECT_FALSE(outcome.spawned.has_value());
        // A new store is made for each name, so the count has to be zero and not merely unchanged.
        EXPECT_EQ(store.calls(), 0u);
    }
}

// One session command with its starting state and everything it may change. A null answer that
// resolves means success without a value, which for a load says that no token is saved.
struct SessionCase {
    std::string label;
    std::string command;
    json args;
    bool saved_before;  // a token is saved for SERVER beforehand
    // Error code that the store returns for the command's credential call; empty lets the call
    // succeed.
    std::optional<std::uint32_t> store_failure;
    bool resolves;
    json answer;
    std::vector<std::string> keys_read;
    bool store_called;
    std::optional<std::string> saved_after;  // the token saved for SERVER afterwards
};

// The expected text is spelled out apart from the fake's own wording: "store_session" and "token"
// give "invalid args `token` for command `store_session`: missing required key token".
std::string missing(const std::string& command, const std::string& key) {
    return "invalid args `" + key + "` for command `" + command + "`: missing required key " + key;
}
std::string not_string(const std::string& command, const std::string& key) {
    return "invalid args `" + key + "` for command `" + command + "`: expected a string";
}

// The rows also fix the order of the checks. With an empty server and the token "short", both keys
// are read first, then the server is refused, so the answer is "Invalid session server." and the
// store is not called. With the server missing, reading stops there and the token is never asked
// for.
TEST(DispatchCommand, SessionCommandsAnswerWithTheVaultsResultOrTheArgumentError) {
    // One character below the required 43, so it is refused for its length alone; its characters
    // are those of the valid token.
    const std::string token42 = TOKEN.substr(0, 42);
    // Also 43 characters, but different from TOKEN, so a successful store is visible as a replaced
    // value and a failed one as the old value.
    const std::string other = "Ab-_0123456789abcdefghijklmnopqrstuvwxyzABC";
    // clang-format off
    const std::vector<SessionCase> cases = {
        {"load: nothing saved", "load_session", {{"server", SERVER}}, false, {}, true, nullptr,
         {"server"}, true, std::nullopt},
        {"load: saved token", "load_session", {{"server", SERVER}}, true, {}, true, TOKEN,
         {"server"}, true, TOKEN},
        {"load: extra keys ignored", "load_session", {{"server", SERVER}, {"token", 5}, {"x", {}}},
         true, {}, true, TOKEN, {"server"}, true, TOKEN},
        {"load: no server", "load_session", json::object(), true, {}, false,
         missing("load_session", "server"), {"server"}, false, TOKEN},
        {"load: server a number", "load_session", {{"server", 3000}}, true, {}, false,
         not_string("load_session", "server"), {"server"}, false, TOKEN},
        {"load: server null", "load_session", {{"server", nullptr}}, true, {}, false,
         not_string("load_session", "server"), {"server"}, false, TOKEN},
        {"load: empty server", "load_session", {{"server", ""}}, true, {}, false,
         "Invalid session server.", {"server"}, false, TOKEN},
        {"load: store fails", "load_session", {{"server", SERVER}}, true,
         platform::CREDENTIAL_STORE_UNAVAILABLE, false,
         "Windows Credential Manager could not read your saved session.", {"server"}, true, TOKEN},

        {"store: saves", "store_session", {{"server", SERVER}, {"token", other}}, true, {}, true,
         nullptr, {"server", "token"}, true, other},
        {"store: token without server", "store_session", {{"token", other}}, false, {}, false,
         missing("store_session", "server"), {"server"}, false, std::nullopt},
        {"store: server without token", "store_session", {{"server", SERVER}}, false, {}, false,
         missing("store_session", "token"), {"server", "token"}, false, std::nullopt},
        {"store: token a number", "store_session", {{"server", SERVER}, {"token", 43}}, false, {},
         false, not_string("store_session", "token"), {"server", "token"}, false, std::nullopt},
        {"store: empty server, bad token", "store_session", {{"server", ""}, {"token", "short"}},
         false, {}, false, "Invalid session server.", {"server", "token"}, false, std::nullopt},
        {"store: 42-character token", "store_session", {{"server", SERVER}, {"token", token42}},
         true, {}, false, "Invalid session token.", {"server", "token"}, false, TOKEN},
        {"store: store fails", "store_session", {{"server", SERVER}, {"token", other}}, true,
         platform::CREDENTIAL_STORE_UNAVAILABLE, false,
         "Windows Credential Manager could not save your session.", {"server", "token"}, true,
         TOKEN},

        {"clear: nothing saved", "clear_session", {{"server", SERVER}}, false, {}, true, nullptr,
         {"server"}, true, std::nullopt},
        {"clear: removes", "clear_session", {{"server", SERVER}}, true, {}, true, nullptr,
         {"server"}, true, std::nullopt},
        {"clear: no server", "clear_session", {{"token", TOKEN}}, true, {}, false,
         missing("clear_session", "server"), {"server"}, false, TOKEN},
        {"clear: server an object", "clear_session", {{"server", {{"a", 1}}}}, true, {}, false,
         not_string("clear_session", "server"), {"server"}, false, TOKEN},
        {"clear: control character in server", "clear_session", {{"server", "https://a\x01"}},
         true, {}, false, "Invalid session server.", {"server"}, false, TOKEN},
        {"clear: store fails", "clear_session", {{"server", SERVER}}, true,
         platform::CREDENTIAL_STORE_UNAVAILABLE, false,
         "Windows Credential Manager could not remove your saved session.", {"server"}, true,
         TOKEN},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        platform::MemoryCredentialStore store;
        if (c.saved_before) {
            // The set-up goes through the vault, so the entry has the form that the commands look
            // for.
            ASSERT_TRUE(session_vault::write_session_token(store, SERVER, TOKEN).has_value());
        }
        // Taken after the set-up, whose write also calls the store; otherwise that write would be
        // counted as the command's.
        const std::size_t calls_before = store.calls();
        // Armed only now, because it hits the next call, and that must be the command's and not
        // the set-up's.
        if (c.store_failure) store.fail_next_call(*c.store_failure);

        auto outcome = dispatch(make_call(c.command, c.args), store);

        EXPECT_TRUE(outcome.handled);
        EXPECT_FALSE(outcome.spawned.has_value());
        // Fatal, since the lines below read answer 0. A command that answered twice would be
        // caught here as well.
        ASSERT_EQ(outcome.call.answers.size(), 1u) << "exactly one answer";
        EXPECT_EQ(outcome.call.answers[0].first, c.resolves);
        EXPECT_EQ(outcome.call.answers[0].second, c.answer);
        if (!c.resolves) {
            // Rejections reach the page as plain texts, never as error objects.
            EXPECT_TRUE(outcome.call.answers[0].second.is_string());
        }
        // Compares order as well as content: a store must read the server before the token.
        EXPECT_EQ(outcome.call.keys_read, c.keys_read);
        // Refused arguments must leave the store untouched, so for those rows the count may not
        // move.
        EXPECT_EQ(store.calls() > calls_before, c.store_called);
        EXPECT_LE(store.calls() - calls_before, 1u) << "one credential call per command";
        // Checked after failures too: a refused or failed command has to leave the earlier token
        // in place.
        EXPECT_EQ(stored_token(store, SERVER), c.saved_after);
    }
}

// Unlike the session commands, this one is not answered in the handler. It returns as handled, and
// the answer is due later from the task that owns the moved call.
TEST(DispatchCommand, StartupUpdateIsHandedWholeToATaskWithoutAnAnswer) {
    platform::MemoryCredentialStore store;
    json args = {{"status", {{"__orvexChannel", 4}}}};
    auto outcome = dispatch(make_call("apply_startup_update", args), store);
    EXPECT_TRUE(outcome.handled);
    EXPECT_TRUE(outcome.call.answers.empty());
    EXPECT_TRUE(outcome.call.keys_read.empty()) << "the task reads the arguments, not the handler";
    // Fatal, because the optional is dereferenced below.
    ASSERT_TRUE(outcome.spawned.has_value());
    // The arguments must arrive unchanged, since the task still has to read the status channel
    // from them.
    EXPECT_EQ(outcome.spawned->args, args);
    // An answer given before the hand-over would have moved along with the call and would show up
    // here.
    EXPECT_TRUE(outcome.spawned->answers.empty());
    EXPECT_EQ(store.calls(), 0u);
}

// One run of the update body: the arguments, what the replaced run returns, and the single answer
// expected from it.
struct UpdateCase {
    std::string label;
    json args;
    std::optional<platform::Result<bool>> run_result;  // none: the run is not called
    bool resolves;
    json answer;
};

// A successful run resolves with its bool, so false (no newer release) is still a success. A
// failed run rejects with the error's text alone. A bad status argument rejects before the run is
// called.
TEST(ApplyStartupUpdate, ReadsStatusAndAnswersTheRunsResultOnce) {
    // clang-format off
    const std::vector<UpdateCase> cases = {
        {"no newer release", {{"status", {{"__orvexChannel", 3}}}}, platform::Result<bool>(false), true, false},
        {"installer started", {{"status", {{"__orvexChannel", 3}}}}, platform::Result<bool>(true), true, true},
        {"check failed", {{"status", {{"__orvexChannel", 3}}}},
         platform::Result<bool>(platform::fail(platform::ErrorKind::Network, "Could not fetch a valid release JSON from the remote")),
         false, "Could not fetch a valid release JSON from the remote"},
        {"status missing", json::object(), std::nullopt, false,
         "invalid args `status` for command `apply_startup_update`: missing required key status"},
        {"status a text", {{"status", "Checking"}}, std::nullopt, false,
         "invalid args `status` for command `apply_startup_update`: expected a channel"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FakeCall call = make_call("apply_startup_update", c.args);
        bool ran = false;
        // Neither value can come from the fakes used here, whose ids are 7 and 3, so -1 means that
        // the run never set them.
        int channel_seen = -1, app_seen = -1;
        // The call moves into the body; its answers are recorded outside it.
        struct Recorder {
            FakeCall inner;
            // Points to a vector in the test, because the body takes the recorder over and its own
            // members can't be read afterwards. The vector has to outlive the body.
            std::vector<std::pair<bool, json>>* answers;
            std::string_view command() const { return inner.command(); }
            auto arg_string(std::string_view key) { return inner.arg_string(key); }
            auto arg_channel(std::string_view key) { return inner.arg_channel(key); }
            FakeApp& app() { return inner.app(); }
            void resolve(json value) { answers->emplace_back(true, std::move(value)); }
            void reject(json value) { answers->emplace_back(false, std::move(value)); }
        };
        std::vector<std::pair<bool, json>> answers;
        // The call is moved in and must not be used after this. The run and the answer are both
        // complete when the function returns, so the results can be checked directly below.
        apply_startup_update_with(Recorder{std::move(call), &answers},
                                  [&](FakeApp& app, FakeChannel channel) {
                                      ran = true;
                                      app_seen = app.id;
                                      channel_seen = channel.id;
                                      return *c.run_result;
                                  });
        // The run must happen exactly in the rows that supply a result for it.
        EXPECT_EQ(ran, c.run_result.has_value());
        if (ran) {
            EXPECT_EQ(app_seen, 7);
            EXPECT_EQ(channel_seen, 3);
        }
        // Holds on every path, whether the argument was refused, the run failed or it succeeded.
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].first, c.resolves);
        EXPECT_EQ(answers[0].second, c.answer);
    }
}

}  // namespace
}  // namespace orvex::program
