#pragma once
// The desktop web-view shell: the application builder, plugins, the one command handler, the
// command call with its responder and channels, the task runtime and the exit request.
//
// Typical use:
//     orvex::shell::Builder builder;
//     builder.plugin(updater_plugin).invoke_handler(dispatch_command);
//     auto failed = std::move(builder).run(std::move(context));  // returns only on failure

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvex/shell/access.hpp"
#include "orvex/shell/assets.hpp"
#include "platform/error.hpp"

namespace orvex::shell {

// ---------------------------------------------------------------------------------------------
// Configuration

struct WindowConfig {
    std::string label = "main";
    std::string url = "index.html";  // a path inside the packaged files
    std::string title = "Orvex Hub Shell";
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    bool decorations = true;
    bool resizable = true;
};

struct WindowIcon {
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct ApplicationContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    std::string content_security_policy;
    std::vector<Capability> capabilities;
    // The capabilities resolved, when whoever made the context has done so already; the start
    // resolves them otherwise. Either way they are resolved once.
    std::optional<ResolvedAccess> access;
    // Plugin settings by plugin name, e.g. {"updater": {...}}.
    nlohmann::ordered_json plugin_settings = nlohmann::ordered_json::object();
    PackagedAssets assets;
    std::optional<WindowIcon> default_window_icon;
};

// ---------------------------------------------------------------------------------------------
// Plugins and the application handle

class AppHandle;

class Plugin {
  public:
    virtual ~Plugin() = default;
    [[nodiscard]] virtual std::string name() const = 0;
    // Runs when the application is built, with the plugin's section of the plugin settings
    // (null when there is none). A failure stops the start with that text.
    [[nodiscard]] virtual platform::Result<void> setup(const AppHandle& app,
                                                       const nlohmann::ordered_json& settings) {
        (void)app;
        (void)settings;
        return {};
    }
};

namespace detail {
struct AppState;
}

// A shared handle to the running application. Copyable; every operation may be used from any
// thread.
class AppHandle {
  public:
    AppHandle() = default;

    // A handle with its own task runtime and plugins but no window: exit requests are recorded
    // instead of ending a loop. For code that runs commands outside a window.
    [[nodiscard]] static AppHandle standalone(std::vector<std::shared_ptr<Plugin>> plugins = {});

    [[nodiscard]] std::shared_ptr<Plugin> plugin(std::string_view name) const;
    template <class P>
    [[nodiscard]] std::shared_ptr<P> plugin_as(std::string_view name) const {
        return std::dynamic_pointer_cast<P>(plugin(name));
    }

    // The application's settings as the context gave them; null on an empty handle.
    [[nodiscard]] const ApplicationContext* context() const;

    // Runs `task` detached on a worker of the runtime; nothing waits for it. The task may own
    // move-only values such as a whole command call.
    void spawn(std::move_only_function<void()> task) const;

    // Ends the event loop; the process then ends with `code`.
    void exit(int code) const;

    // The code of the first exit request, if any (mainly for standalone handles).
    [[nodiscard]] std::optional<int> exit_requested() const;

    [[nodiscard]] explicit operator bool() const { return state_ != nullptr; }

    explicit AppHandle(std::shared_ptr<detail::AppState> state) : state_(std::move(state)) {}
    [[nodiscard]] const std::shared_ptr<detail::AppState>& state() const { return state_; }

  private:
    std::shared_ptr<detail::AppState> state_;
};

// ---------------------------------------------------------------------------------------------
// Command calls

// A channel from native code to the page. Copyable, usable from any thread; messages to one
// channel arrive in the order they were sent.
class Channel {
  public:
    // `deliver` hands one message on; it answers false when the page has gone.
    using Deliver = std::function<bool(std::uint64_t id, const nlohmann::json& message)>;

    Channel(std::uint64_t id, Deliver deliver) : id_(id), deliver_(std::move(deliver)) {}

    [[nodiscard]] std::uint64_t id() const { return id_; }

    // Fails when the page that made the channel has gone (the sender may ignore that).
    [[nodiscard]] platform::Result<void> send(const nlohmann::json& message) const;

  private:
    std::uint64_t id_;
    Deliver deliver_;
};

// The answer of one command call, delivered once.
struct Reply {
    bool ok = false;
    nlohmann::json value;  // the resolved value, or the rejection value
};

// Answers the page once, from any thread. Later answers are ignored. A responder that is
// destroyed without having answered rejects the call, so the page never waits forever.
class Responder {
  public:
    using Sink = std::function<void(Reply)>;

    Responder() = default;
    Responder(std::string command, Sink sink);
    Responder(Responder&&) noexcept;
    Responder& operator=(Responder&&) noexcept;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder();

    void resolve(nlohmann::json value);
    void reject(nlohmann::json value);
    // Resolves with a value given as JSON text; a text that is not JSON rejects the call.
    void resolve_json_text(std::string_view json_text);

    [[nodiscard]] bool answered() const;
    [[nodiscard]] explicit operator bool() const { return static_cast<bool>(state_); }

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// One command call of the page, handed over whole to the command handler.
class Invoke {
  public:
    using ChannelOpener = std::function<Channel(std::uint64_t id)>;

    Invoke(std::string command, nlohmann::json args, AppHandle app, Responder responder,
           ChannelOpener open_channel = {});
    Invoke(Invoke&&) noexcept = default;
    Invoke& operator=(Invoke&& other) noexcept;
    // The arguments may hold a session token; their texts are overwritten before they go.
    ~Invoke();

    [[nodiscard]] const std::string& command() const { return command_; }
    [[nodiscard]] const nlohmann::json& args() const { return args_; }
    // The application handle, for the argument "app". Copy it before moving the call into a
    // task: `auto app = call.app(); app.spawn([call = std::move(call)] ...)`.
    [[nodiscard]] const AppHandle& app() const { return app_; }
    [[nodiscard]] Responder& responder() { return responder_; }

    // The argument under `key` as a text, or the shell's argument error:
    // "invalid args `<key>` for command `<command>`: <reason>".
    [[nodiscard]] platform::Result<std::string> arg_string(std::string_view key) const;
    // The argument under `key` as a channel ({"__orvexChannel": <id>}), or the argument error.
    [[nodiscard]] platform::Result<Channel> arg_channel(std::string_view key) const;

    void resolve(nlohmann::json value) { responder_.resolve(std::move(value)); }
    void reject(nlohmann::json value) { responder_.reject(std::move(value)); }

  private:
    std::string command_;
    nlohmann::json args_;
    AppHandle app_;
    Responder responder_;
    ChannelOpener open_channel_;
};

// The shell's own texts.
[[nodiscard]] std::string command_not_found(std::string_view command);
[[nodiscard]] std::string argument_error(std::string_view command, std::string_view key,
                                         std::string_view reason);

// The one handler of the page's native commands. Answers true when it took the call (it then
// answers it, now or later, through the call's responder, which it may move away); false
// leaves the call to the shell, which rejects it with "Command <name> not found".
using CommandHandler = std::function<bool(Invoke& call)>;

// ---------------------------------------------------------------------------------------------
// Building and running

class Builder {
  public:
    Builder();  // defaults: no plugins, a handler that takes no command
    Builder(Builder&&) noexcept;
    Builder& operator=(Builder&&) noexcept;
    ~Builder();

    // Registers a plugin under its name; a later plugin of the same name replaces it.
    Builder& plugin(std::shared_ptr<Plugin> plugin);
    Builder& invoke_handler(CommandHandler handler);

    // Builds the application from the context and runs the event loop on this thread. Does
    // not come back while the program runs: when the loop ends, the process ends with the
    // loop's exit code. Comes back only with the error when the application cannot start
    // (no display, a capability that does not resolve, a plugin whose set-up fails) or cannot
    // keep its page running (its render process kept dying).
    [[nodiscard]] platform::Result<void> run(ApplicationContext context) &&;

  private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace orvex::shell
