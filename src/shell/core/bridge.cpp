/*
 * Turns one JSON text from the page into a command call, routes it, and turns answers back into
 * JSON text. read_page_call parses a message and parse_envelope checks its shape; the envelope is
 * what Dispatcher::dispatch takes, wraps in an Invoke and hands to the built-in plugins or the
 * command handler. Answers leave through the Responder given to dispatch, not through a return
 * value. The parsed message and the body of a reply frame are wiped after use, as both hold copies
 * of the call's values.
 */
#include "shell/core/bridge.hpp"

#include <exception>

#include "platform/secure_wipe.hpp"
#include "shell/core/app_state.hpp"

namespace orvex::shell::detail {

// Fails on the first part that does not fit. What it keeps is copied, so the caller may wipe
// `message` afterwards, as read_page_call does. The id is optional and may have any JSON type;
// without one it stays null.
platform::Result<Envelope> parse_envelope(const nlohmann::json& message) {
    if (!message.is_object())
        return platform::fail(platform::ErrorKind::InvalidData,
                              "invalid command call: not an object");
    Envelope envelope;
    const auto command = message.find("command");
    if (command == message.end() || !command->is_string())
        return platform::fail(platform::ErrorKind::InvalidData,
                              "invalid command call: the command name is not a string");
    envelope.command = command->get<std::string>();
    if (const auto id = message.find("id"); id != message.end()) envelope.id = *id;
    const auto args = message.find("args");
    // Missing and null arguments both become {}, so later lookups by key find an object; [] or 5
    // is refused.
    if (args == message.end() || args->is_null())
        envelope.args = nlohmann::json::object();
    else if (args->is_object())
        envelope.args = *args;
    else
        return platform::fail(
            platform::ErrorKind::InvalidData,
            "invalid command call: the arguments of " + envelope.command + " are not an object");
    return envelope;
}

PageCall read_page_call(std::string_view text) {
    // Copying, wiping and writing JSON recurse once per level, so a page could end the program
    // with a long enough run of brackets; the parser itself does not recurse and leaves out
    // whatever lies deeper than the limit.
    bool too_deep = false;
    const nlohmann::json::parser_callback_t limit =
        [&too_deep](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
            using Event = nlohmann::json::parse_event_t;
            // The outermost value starts at depth 0, so 128 nested levels pass and the start of
            // the 129th sets the flag.
            if ((event == Event::object_start || event == Event::array_start) &&
                depth >= MAX_MESSAGE_DEPTH) {
                too_deep = true;
                return false;
            }
            return true;
        };
    nlohmann::json message = nlohmann::json::parse(text.begin(), text.end(), limit, false);
    PageCall call{nullptr, too_deep ? platform::fail(platform::ErrorKind::InvalidData,
                                                     "invalid command call: nested too deeply")
                                    : parse_envelope(message)};
    // The id is taken even when the envelope was refused, so the rejection can go back to the call
    // that waits. Malformed text parses to a discarded value, which is not an object, and leaves
    // the id null.
    if (message.is_object())
        if (const auto id = message.find("id"); id != message.end()) call.id = *id;
    wipe_json(message);
    return call;
}

std::string reply_text(const Reply& reply) {
    nlohmann::json body = nlohmann::json::object();
    body[reply.ok ? "ok" : "error"] = reply.value;
    // Invalid UTF-8 bytes come out as U+FFFD; with the default handler dump would throw here.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string reply_frame(const nlohmann::json& call_id, const Reply& reply) {
    nlohmann::json body = nlohmann::json::object();
    body["call"] = call_id;
    body[reply.ok ? "ok" : "error"] = reply.value;
    std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    wipe_json(body);
    return text;
}

std::string message_text(const nlohmann::json& message) {
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string message_frame(std::uint64_t channel_id, const nlohmann::json& message) {
    nlohmann::json body = nlohmann::json::object();
    body["channel"] = channel_id;
    body["message"] = message;
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool is_packaged_origin(std::string_view origin) { return origin == PACKAGED_ORIGIN; }

// Works depth first with one call per level, which is why read_page_call bounds the nesting.
// Numbers and booleans are just replaced by null.
void wipe_json(nlohmann::json& value) {
    if (value.is_string()) {
        platform::secure_wipe(value.get_ref<std::string&>());
    } else if (value.is_array()) {
        for (auto& item : value) wipe_json(item);
    } else if (value.is_object()) {
        // Keys are constant inside the object; take them out to overwrite them too.
        nlohmann::json::object_t items = std::move(value.get_ref<nlohmann::json::object_t&>());
        while (!items.empty()) {
            auto node = items.extract(items.begin());
            platform::secure_wipe(node.key());
            wipe_json(node.mapped());
        }
    }
    value = nullptr;
}

Dispatcher::Dispatcher(std::shared_ptr<AppState> app, ResolvedAccess access, CommandHandler handler,
                       BuiltinCommands builtin)
    : app_(std::move(app)),
      access_(std::move(access)),
      handler_(std::move(handler)),
      builtin_(std::move(builtin)) {}

void Dispatcher::dispatch(Envelope envelope, const CallSource& source, Responder responder,
                          Invoke::ChannelOpener open_channel) const {
    // envelope.command is moved into the call below, while the name is still needed for the views
    // and the error texts.
    const std::string name = envelope.command;
    if (!source.packaged_origin) {
        responder.reject("Command " + name + " not allowed from this page");
        return;
    }
    // Built outside the try so that the catch blocks can still reject it.
    Invoke call(std::move(envelope.command), std::move(envelope.args), AppHandle(app_),
                std::move(responder), std::move(open_channel));
    try {
        constexpr std::string_view PLUGIN = "plugin:";
        if (std::string_view(name).starts_with(PLUGIN)) {
            // Access is checked on the full name before it is split, so a refused command never
            // reaches builtin_.
            if (auto refused = check_plugin_command(access_, name, ExecutionContext::Local,
                                                    source.window_label)) {
                call.reject(*refused);
                return;
            }
            const std::string_view rest = std::string_view(name).substr(PLUGIN.size());
            // For "plugin:window|close", rest is "window|close" and bar is 6, which gives the
            // plugin "window" and the command "close". Without a bar the command is not found.
            const auto bar = rest.find('|');
            const bool taken = bar != std::string_view::npos && builtin_ &&
                               builtin_(rest.substr(0, bar), rest.substr(bar + 1), call);
            if (!taken) call.reject(command_not_found(name));
            return;
        }
        const bool taken = handler_ && handler_(call);
        // A handler that declined may have answered already; the rejection is for a call that
        // still holds an open responder.
        if (!taken && call.responder() && !call.responder().answered())
            call.reject(command_not_found(name));
    } catch (const std::exception& error) {
        call.reject("Command " + name + " failed: " + error.what());
    } catch (...) {
        call.reject("Command " + name + " failed");
    }
}

}  // namespace orvex::shell::detail
