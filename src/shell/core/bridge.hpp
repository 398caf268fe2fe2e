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
[[nodiscard]] std::expected<Envelope, std::string> parse_envelope(const nlohmann::json& message);

// The one JSON text the page receives for a call: {"ok": value} or {"error": value}.
// Texts that are not valid UTF-8 are repaired rather than failing the reply.
[[nodiscard]] std::string reply_text(const Reply& reply);

// The JSON text of a channel message, for JSON.parse on the page side.
[[nodiscard]] std::string message_text(const nlohmann::json& message);

struct CallSource {
    bool packaged_origin = false;  // the sending page is served by the shell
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
