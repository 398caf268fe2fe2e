#pragma once
// The protocol between the injected page object and native code: the envelope of a command
// call, the reply text, and the routing of a call to the access check, the shell's own
// plugins or the program's command handler.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "orvex/shell/access.hpp"
#include "orvex/shell/app.hpp"

namespace orvex::shell::detail {

struct AppState;

struct Envelope {
    nlohmann::json id;
    std::string command;
    nlohmann::json args;
};

// Reads the page's envelope {"id", "command", "args"}; the error is the rejection text.
[[nodiscard]] platform::Result<Envelope> parse_envelope(const nlohmann::json& message);

// One message of the page as it arrived: the id that its answer goes back under (null when
// nothing on the page waits for one) and the envelope, or the text that rejects the call.
struct PageCall {
    nlohmann::json id;
    platform::Result<Envelope> envelope;
};

// How deep the values of one message may nest; the page's calls need a handful of levels.
inline constexpr int MAX_MESSAGE_DEPTH = 128;

// Reads the JSON text of one message of the page; the parsed copy is wiped before it goes. A
// message nested deeper than MAX_MESSAGE_DEPTH is refused.
[[nodiscard]] PageCall read_page_call(std::string_view text);

// The one JSON text the page receives for a call: {"ok": value} or {"error": value}.
// Texts that are not valid UTF-8 are repaired rather than failing the reply.
[[nodiscard]] std::string reply_text(const Reply& reply);

// The same answer framed for the page's table of pending calls: {"call": id, "ok"|"error": v}.
[[nodiscard]] std::string reply_frame(const nlohmann::json& call_id, const Reply& reply);

// The JSON text of a channel message, for JSON.parse on the page side.
[[nodiscard]] std::string message_text(const nlohmann::json& message);

// A channel message framed for the page: {"channel": id, "message": value}.
[[nodiscard]] std::string message_frame(std::uint64_t channel_id, const nlohmann::json& message);

// The origin of the packaged page; only a message sent by a document of this origin may call.
inline constexpr std::string_view PACKAGED_ORIGIN = "orvex://localhost";

// Whether the origin that a message's own document reported is the packaged page's, exactly.
[[nodiscard]] bool is_packaged_origin(std::string_view origin);

// Overwrites every text inside `value` (keys too) and leaves it null, so a session token read
// from a call's arguments or answer does not linger in freed memory.
void wipe_json(nlohmann::json& value);

struct CallSource {
    bool packaged_origin = false;  // the sending document is served by the shell
    std::string window_label;
};

// The shell's own plugins (window, event): true when the command was taken.
using BuiltinCommands =
    std::function<bool(std::string_view plugin, std::string_view command, Invoke& call)>;

class Dispatcher {
  public:
    Dispatcher(std::shared_ptr<AppState> app, ResolvedAccess access, CommandHandler handler,
               BuiltinCommands builtin);

    // Routes one call; every outcome, failures included, reaches the responder exactly once.
    void dispatch(Envelope envelope, const CallSource& source, Responder responder,
                  Invoke::ChannelOpener open_channel) const;

  private:
    std::shared_ptr<AppState> app_;
    ResolvedAccess access_;
    CommandHandler handler_;
    BuiltinCommands builtin_;
};

}  // namespace orvex::shell::detail
