#pragma once
// The shell's rules for one window, apart from any toolkit: which document of the main frame may
// call and hear answers, the built-in window and event commands with their listeners, and what
// happens when the page's render process dies. A backend only moves strings and pixels.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/bridge.hpp"

namespace orvex::shell::detail {

// What a toolkit gives the shell. post and quit may be called from any thread, everything else
// only on the main loop.
class Backend {
  public:
    virtual ~Backend() = default;

    // Runs `task` on the main loop after everything posted before it. Tasks posted once the
    // window has gone are dropped.
    virtual void post(std::move_only_function<void()> task) = 0;
    // Ends the main loop.
    virtual void quit() = 0;
    // Hands one JSON frame to the main frame's document with that id.
    virtual void deliver(const std::string& document, const std::string& frame) = 0;

    virtual bool is_maximized() const = 0;
    virtual void minimize() = 0;
    virtual void maximize() = 0;
    virtual void restore() = 0;
    virtual void close() = 0;
    virtual void start_dragging() = 0;
    // Loads the packaged page again, as on a fresh start.
    virtual void reload_page() = 0;
};

// Counts the ends of the page's render process: a few are met by loading the page again, but a
// page that keeps dying would only make a loop.
class RendererDeaths {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr int MAX_DEATHS = 3;
    static constexpr std::chrono::seconds WINDOW{60};

    // Records one death at `now`; true when there were more than MAX_DEATHS within WINDOW.
    [[nodiscard]] bool record(Clock::time_point now);

  private:
    std::deque<Clock::time_point> deaths_;
};

// The text the start's failure carries when the page kept dying.
inline constexpr std::string_view INTERFACE_KEPT_STOPPING =
    "the interface kept stopping: its render process ended more than 3 times within a minute";

class WindowShell {
  public:
    WindowShell(Backend& backend, std::shared_ptr<AppState> app, ResolvedAccess access,
                CommandHandler handler, std::string window_label, bool resizable);
    WindowShell(const WindowShell&) = delete;
    WindowShell& operator=(const WindowShell&) = delete;

    // --- from the page's script world (main loop) -------------------------------------------

    // A new document of the main frame is ready. Only the packaged page's documents count; a new
    // one replaces every earlier one, whose channels and listeners will never hear again.
    void hello(std::string_view origin, std::string document);
    // One command call of a document: the envelope's JSON text, wiped here once read.
    void receive(std::string_view origin, const std::string& document, std::string& envelope);

    // --- from the window (main loop) --------------------------------------------------------

    void window_opened() { window_alive_.store(true); }
    // The window has gone: nothing reaches a page any more.
    void window_closed();
    // The window's new size in device pixels, for the "window-resized" listeners.
    void window_resized(int width, int height);
    // The page's render process ended; an abnormal end loads the page again, unless it keeps
    // happening, which ends the loop with failure() set.
    void renderer_ended(bool abnormal,
                        RendererDeaths::Clock::time_point now = RendererDeaths::Clock::now());

    // Set when the window could not keep its page running.
    [[nodiscard]] const std::optional<std::string>& failure() const { return failure_; }
    [[nodiscard]] bool is_current(const std::string& document) const;

  private:
    bool builtin(std::string_view plugin, std::string_view command, Invoke& call);
    bool window_command(std::string_view command, Invoke& call);
    bool event_command(std::string_view command, Invoke& call);
    Channel channel(const std::string& document, std::uint64_t id);
    bool send(const std::string& document, std::uint64_t id, const nlohmann::json& message);

    struct Listener {
        std::string event;
        Channel channel;
    };

    Backend& backend_;
    Dispatcher dispatcher_;
    std::string label_;
    bool resizable_;
    std::atomic<bool> window_alive_{false};

    mutable std::mutex document_mutex_;
    std::string current_document_;  // the id of the main frame's newest packaged document

    std::map<std::uint64_t, Listener> listeners_;
    std::uint64_t next_listener_ = 1;

    RendererDeaths deaths_;
    std::optional<std::string> failure_;
};

}  // namespace orvex::shell::detail
