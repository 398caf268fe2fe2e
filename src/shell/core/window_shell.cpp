#include "shell/core/window_shell.hpp"

#include <algorithm>
#include <iterator>

#include "platform/secure_wipe.hpp"

namespace orvex::shell::detail {

namespace {

constexpr std::string_view RESIZE_EVENT = "window-resized";

}  // namespace

bool RendererDeaths::record(Clock::time_point now) {
    deaths_.push_back(now);
    while (!deaths_.empty() && now - deaths_.front() >= WINDOW) deaths_.pop_front();
    return deaths_.size() > static_cast<std::size_t>(MAX_DEATHS);
}

WindowShell::WindowShell(Backend& backend, std::shared_ptr<AppState> app, ResolvedAccess access,
                         CommandHandler handler, std::string window_label, bool resizable)
    : backend_(backend),
      dispatcher_(std::move(app), std::move(access), std::move(handler),
                  [this](std::string_view plugin, std::string_view command, Invoke& call) {
                      return builtin(plugin, command, call);
                  }),
      label_(std::move(window_label)),
      resizable_(resizable) {}

// --- documents ---------------------------------------------------------------------------------

void WindowShell::hello(std::string_view origin, std::string document) {
    if (!is_packaged_origin(origin) || document.empty()) return;
    {
        std::lock_guard lock(document_mutex_);
        current_document_ = std::move(document);
    }
    listeners_.clear();
}

bool WindowShell::is_current(const std::string& document) const {
    std::lock_guard lock(document_mutex_);
    return !document.empty() && document == current_document_;
}

void WindowShell::receive(std::string_view origin, const std::string& document,
                          std::string& envelope_text) {
    PageCall page_call = read_page_call(envelope_text);
    platform::secure_wipe(envelope_text);
    const nlohmann::json call_id = std::move(page_call.id);
    auto envelope = std::move(page_call.envelope);
    if (call_id.is_null()) return;  // nothing on the page waits for an answer to it

    const std::string command = envelope ? envelope->command : std::string();
    // The sink runs exactly once, on whatever thread answers; the page hears it on the main loop,
    // and only the document that asked hears it.
    Responder responder(command, [this, document, call_id](Reply answer) {
        std::string frame = reply_frame(call_id, answer);
        wipe_json(answer.value);
        backend_.post([this, document, frame = std::move(frame)]() mutable {
            if (is_current(document)) backend_.deliver(document, frame);
            platform::secure_wipe(frame);
        });
    });
    if (!envelope) {
        responder.reject(envelope.error().text);
        return;
    }
    // The document that sent the call is judged, not the one the view shows now.
    const CallSource source{is_packaged_origin(origin), label_};
    dispatcher_.dispatch(std::move(*envelope), source, std::move(responder),
                         [this, document](std::uint64_t id) { return channel(document, id); });
}

Channel WindowShell::channel(const std::string& document, std::uint64_t id) {
    return Channel(id, [this, document](std::uint64_t channel_id, const nlohmann::json& message) {
        return send(document, channel_id, message);
    });
}

bool WindowShell::send(const std::string& document, std::uint64_t id,
                       const nlohmann::json& message) {
    if (!window_alive_.load() || !is_current(document)) return false;
    std::string frame = message_frame(id, message);
    backend_.post([this, document, frame = std::move(frame)] {
        if (window_alive_.load() && is_current(document)) backend_.deliver(document, frame);
    });
    return true;
}

// --- the window --------------------------------------------------------------------------------

void WindowShell::window_closed() {
    window_alive_.store(false);
    listeners_.clear();
}

void WindowShell::window_resized(int width, int height) {
    for (auto it = listeners_.begin(); it != listeners_.end();) {
        if (it->second.event != RESIZE_EVENT) {
            ++it;
            continue;
        }
        nlohmann::json message = {{"event", RESIZE_EVENT},
                                  {"id", it->first},
                                  {"payload", {{"width", width}, {"height", height}}}};
        // A listener whose page has gone will never hear again.
        if (!it->second.channel.send(message))
            it = listeners_.erase(it);
        else
            ++it;
    }
}

void WindowShell::renderer_ended(bool abnormal, RendererDeaths::Clock::time_point now) {
    {
        std::lock_guard lock(document_mutex_);
        current_document_.clear();
    }
    listeners_.clear();
    if (!abnormal || !window_alive_.load() || failure_) return;
    if (deaths_.record(now)) {
        failure_ = std::string(INTERFACE_KEPT_STOPPING);
        backend_.quit();
        return;
    }
    backend_.reload_page();
}

// --- the shell's window and event plugins ------------------------------------------------------

bool WindowShell::builtin(std::string_view plugin, std::string_view command, Invoke& call) {
    if (plugin == "window") return window_command(command, call);
    if (plugin == "event") return event_command(command, call);
    return false;
}

bool WindowShell::window_command(std::string_view command, Invoke& call) {
    static constexpr std::string_view KNOWN[] = {"is_maximized",    "minimize",
                                                 "toggle_maximize", "close",
                                                 "start_dragging",  "internal_toggle_maximize"};
    if (std::find(std::begin(KNOWN), std::end(KNOWN), command) == std::end(KNOWN)) return false;
    if (const auto label = call.args().find("label");
        label != call.args().end() &&
        (!label->is_string() || label->get<std::string>() != label_)) {
        call.reject("window not found");
        return true;
    }
    if (!window_alive_.load()) {
        call.reject("window not found");
        return true;
    }
    if (command == "is_maximized") {
        call.resolve(backend_.is_maximized());
        return true;
    }
    if (command == "minimize") {
        backend_.minimize();
    } else if (command == "toggle_maximize" || command == "internal_toggle_maximize") {
        if (backend_.is_maximized())
            backend_.restore();
        else if (resizable_)
            backend_.maximize();
    } else if (command == "close") {
        // Answer before the window (and with it the page) goes away.
        call.resolve(nullptr);
        backend_.post([this] {
            if (window_alive_.load()) backend_.close();
        });
        return true;
    } else if (command == "start_dragging") {
        backend_.start_dragging();
    }
    call.resolve(nullptr);
    return true;
}

bool WindowShell::event_command(std::string_view command, Invoke& call) {
    if (command == "listen") {
        auto event = call.arg_string("event");
        if (!event) {
            call.reject(event.error().text);
            return true;
        }
        auto handler = call.arg_channel("handler");
        if (!handler) {
            call.reject(handler.error().text);
            return true;
        }
        const std::uint64_t id = next_listener_++;
        listeners_.emplace(id, Listener{std::move(*event), std::move(*handler)});
        call.resolve(id);
        return true;
    }
    if (command == "unlisten") {
        const auto id = call.args().find("eventId");
        if (id == call.args().end() || !id->is_number_integer() || *id < 0) {
            call.reject(argument_error(
                call.command(), "eventId",
                id == call.args().end() ? "missing required key eventId" : "expected a number"));
            return true;
        }
        listeners_.erase(id->get<std::uint64_t>());
        call.resolve(nullptr);
        return true;
    }
    return false;
}

}  // namespace orvex::shell::detail
