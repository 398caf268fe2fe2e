#pragma once
// The page's four native commands. The rules live here once, over any call type that offers
// the shell's call operations, so the program binds the shell's calls and the tests bind fakes.

#include <concepts>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/credential_store.hpp"
#include "platform/error.hpp"
#include "platform/secure_wipe.hpp"
#include "session_vault/session_vault.hpp"

namespace orvex::program {

inline constexpr std::string_view LOAD_SESSION = "load_session";
inline constexpr std::string_view STORE_SESSION = "store_session";
inline constexpr std::string_view CLEAR_SESSION = "clear_session";
inline constexpr std::string_view APPLY_STARTUP_UPDATE = "apply_startup_update";

// What the handler needs of one command call: its name, its arguments read by key (the error
// is the shell's own argument text, naming command and key), and the one answer.
template <class Call>
concept CommandCall = requires(Call& call, std::string_view key, nlohmann::json value) {
    { call.command() } -> std::convertible_to<std::string_view>;
    { call.arg_string(key) } -> std::same_as<platform::Result<std::string>>;
    call.resolve(std::move(value));
    call.reject(std::move(value));
};

namespace detail {

template <class Call>
void answer_void(Call& call, const platform::Result<void>& result) {
    if (result) {
        call.resolve(nullptr);
    } else {
        call.reject(result.error().text);
    }
}

}  // namespace detail

// Handles `call` when its name is one of the four, exactly; returns false and leaves the call
// unanswered otherwise, so the shell refuses it as not found. The session commands answer
// before returning; "apply_startup_update" is handed whole to `spawn_update`, which runs it as
// a detached task and answers from there.
template <CommandCall Call, class SpawnUpdate>
bool dispatch_command_with(Call& call, platform::CredentialStore& store,
                           SpawnUpdate&& spawn_update) {
    using platform::WipeOnExit;
    const std::string_view name = call.command();
    if (name == LOAD_SESSION) {
        auto server = call.arg_string("server");
        if (!server) {
            call.reject(server.error().text);
            return true;
        }
        WipeOnExit wipe_server(*server);
        auto token = session_vault::read_session_token(store, *server);
        if (!token) {
            call.reject(token.error().text);
        } else if (*token) {
            WipeOnExit wipe_token(**token);
            call.resolve(**token);
        } else {
            call.resolve(nullptr);
        }
        return true;
    }
    if (name == STORE_SESSION) {
        auto server = call.arg_string("server");
        if (!server) {
            call.reject(server.error().text);
            return true;
        }
        WipeOnExit wipe_server(*server);
        auto token = call.arg_string("token");
        if (!token) {
            call.reject(token.error().text);
            return true;
        }
        // The vault wipes the text it is given; a short one stays behind in the moved-from
        // object, so that is wiped too.
        WipeOnExit wipe_token(*token);
        detail::answer_void(call,
                            session_vault::write_session_token(store, *server, std::move(*token)));
        return true;
    }
    if (name == CLEAR_SESSION) {
        auto server = call.arg_string("server");
        if (!server) {
            call.reject(server.error().text);
            return true;
        }
        WipeOnExit wipe_server(*server);
        detail::answer_void(call, session_vault::delete_session_token(store, *server));
        return true;
    }
    if (name == APPLY_STARTUP_UPDATE) {
        std::forward<SpawnUpdate>(spawn_update)(std::move(call));
        return true;
    }
    return false;
}

// The task body of "apply_startup_update": reads "app" (the application handle the call
// carries) and then "status", awaits the run and answers its result unchanged.
template <class Call, class Run>
void apply_startup_update_with(Call call, Run&& run) {
    auto& app = call.app();
    auto status = call.arg_channel("status");
    if (!status) {
        call.reject(status.error().text);
        return;
    }
    platform::Result<bool> result = std::forward<Run>(run)(app, std::move(*status));
    if (result) {
        call.resolve(*result);
    } else {
        call.reject(result.error().text);
    }
}

}  // namespace orvex::program
