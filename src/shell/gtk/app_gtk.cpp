// The GTK 3 / WebKitGTK 4.1 backend: one window with one web view, the packaged files under the
// "orvex" scheme, the command bridge and the shell's window and event plugins.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "app_state.hpp"
#include "bridge.hpp"
#include "page_script.hpp"
#include "webkit_compat.hpp"
#include "window_edges.hpp"

namespace orvex::shell {

// What the builder collects until run() moves the plugins into the application state and the
// handler into the shell. Being keyed by name, the map also fixes the order in which run() sets
// the plugins up.
struct Builder::Parts {
    std::map<std::string, std::shared_ptr<Plugin>, std::less<>> plugins;
    CommandHandler handler;
};

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
// The moves and the destructor are defined here rather than in the header because unique_ptr needs
// the complete Parts to delete it.
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;
Builder::~Builder() = default;

Builder& Builder::plugin(std::shared_ptr<Plugin> plugin) {
    if (plugin) {
        // The name is read before the pointer is moved away. A second plugin with the same name
        // replaces the first, and a null plugin is ignored.
        auto name = plugin->name();
        parts_->plugins[std::move(name)] = std::move(plugin);
    }
    return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
    parts_->handler = std::move(handler);
    return *this;
}

namespace detail {
namespace {

constexpr std::string_view SCHEME = "orvex";
constexpr std::string_view ORIGIN = "orvex://localhost";
constexpr std::string_view RESIZE_EVENT = "window-resized";

// The origin must be followed by nothing or by a slash, so a host that merely begins with the same
// letters, such as localhostx, does not pass. The equality test comes first, which guarantees that
// the character after the origin exists when it is read.
bool is_packaged_uri(const char* uri) {
    if (!uri) return false;
    const std::string_view text(uri);
    return text == ORIGIN || (text.starts_with(ORIGIN) && text[ORIGIN.size()] == '/');
}

// An empty variable counts as unset. With XDG_CACHE_HOME unset and HOME=/home/u, the fallback
// ".cache" gives /home/u/.cache.
std::filesystem::path user_dir(const char* variable, const char* fallback) {
    if (const char* value = std::getenv(variable); value && *value) return value;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "/tmp") / fallback;
}

// Joins the window, the web view and the dispatcher. The widgets and the members without a lock or
// an atomic belong to the main loop's thread; other threads come in through post(). Signal
// handlers and posted tasks hold a plain pointer to this object, so it has to outlive them, which
// is why run() releases it before entering the loop.
class GtkShell {
  public:
    // The context is copied out of the application state here, so the state must have its context
    // before the shell is built. The lambda only stores `this` and is first called when a page
    // sends a command.
    GtkShell(std::shared_ptr<AppState> app, ResolvedAccess access, CommandHandler handler)
        : app_(app),
          context_(app->context),
          dispatcher_(app, std::move(access), std::move(handler),
                      [this](std::string_view plugin, std::string_view command, Invoke& call) {
                          return builtin(plugin, command, call);
                      }) {}

    std::expected<void, StartError> open_window();
    int run_loop();

    // Runs `task` on the main loop after everything posted before it.
    void post(std::move_only_function<void()> task) {
        // One idle source serves the whole queue. Of three posts made before the loop gets to run,
        // the first sets the flag and adds the source; the other two only append their task.
        bool schedule = false;
        {
            std::lock_guard lock(queue_mutex_);
            queue_.push_back(std::move(task));
            schedule = !drain_scheduled_;
            drain_scheduled_ = true;
        }
        // The default priority puts the drain ahead of ordinary idle work, and GLib allows adding
        // a source from any thread. It is added after the lock is released.
        if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, &GtkShell::drain, this, nullptr);
    }

    void quit() {
        // Going through the queue lets any thread ask for the end, and lets tasks posted earlier,
        // such as replies, run first. A request made during plugin setup waits in the queue until
        // the main loop runs.
        post([this] {
            if (loop_) g_main_loop_quit(loop_);
        });
    }

  private:
    static gboolean drain(gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        std::deque<std::move_only_function<void()>> tasks;
        {
            std::lock_guard lock(self->queue_mutex_);
            // Taking the tasks and clearing the flag under one lock means a post from now on
            // schedules a new drain, and no task is left without one.
            tasks.swap(self->queue_);
            self->drain_scheduled_ = false;
        }
        // Run without the lock, since a task may post again; with the lock held that would
        // deadlock. Such a task goes to the next drain, not into this loop.
        for (auto& task : tasks) task();
        return G_SOURCE_REMOVE;
    }

    // --- the packaged files -----------------------------------------------------------------

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
        static_cast<GtkShell*>(data)->serve(request);
    }

    void serve(WebKitURISchemeRequest* request) {
        // Stays empty when the address cannot be parsed, the host is not localhost or no packaged
        // file matches. All three end as a 404 with an empty body.
        std::optional<AssetResponse> found;
        // The flag keeps percent escapes in the path as they were sent, so serve_asset receives
        // them undecoded. The path points into `uri`, which is therefore released only after the
        // lookup.
        if (GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED,
                                    nullptr)) {
            const char* host = g_uri_get_host(uri);
            if (host && std::string_view(host) == "localhost") {
                std::vector<std::string> missed;
                found = serve_asset(context_->assets, g_uri_get_path(uri),
                                    context_->content_security_policy, &missed);
                for (const auto& key : missed) g_debug("no packaged file %s", key.c_str());
            }
            g_uri_unref(uri);
        }
        std::vector<std::uint8_t> body;
        if (found) body = std::move(found->body);
        const gsize size = body.size();
        // WebKit may read the stream after this method has returned, so the bytes move to the
        // heap. The free function deletes the vector once the last reference to the GBytes is
        // dropped.
        auto* heap = new std::vector<std::uint8_t>(std::move(body));
        GBytes* bytes = g_bytes_new_with_free_func(
            heap->data(), heap->size(),
            [](gpointer vector) { delete static_cast<std::vector<std::uint8_t>*>(vector); }, heap);
        GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
        // The stream holds its own reference to the bytes, so this drops only the local one.
        g_bytes_unref(bytes);
        GObjectPtr<WebKitURISchemeResponse> response(
            webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        if (found) {
            webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
            webkit_uri_scheme_response_set_content_type(response.get(),
                                                        found->content_type.c_str());
            // The page reads the headers given here; the type above alone does not show.
            soup_message_headers_append(headers, "Content-Type", found->content_type.c_str());
            if (found->content_security_policy)
                soup_message_headers_append(headers, "Content-Security-Policy",
                                            found->content_security_policy->c_str());
        } else {
            webkit_uri_scheme_response_set_status(response.get(), 404, "Not Found");
            webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
            soup_message_headers_append(headers, "Content-Type", "text/plain");
        }
        // The response takes ownership of the headers, so they are not released here.
        webkit_uri_scheme_response_set_http_headers(response.get(), headers);
        webkit_uri_scheme_request_finish_with_response(request, response.get());
    }

    // --- command calls ----------------------------------------------------------------------

    struct ReplyTarget {
        // Keeps the reply and its script context alive after the signal handler has returned, for
        // commands that answer later. The posted reply task deletes it.
        ReplyPtr reply;
        GObjectPtr<JSCContext> context;
    };

    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer data) {
        static_cast<GtkShell*>(data)->receive(value, reply);
        // Marks the message as handled. The answer itself may follow later, because receive() took
        // its own reference to the reply.
        return TRUE;
    }

    void receive(JSCValue* value, WebKitScriptMessageReply* reply) {
        // Both references are taken on the main loop, before any command runs. The object is freed
        // only when an answer is posted, which relies on the responder rejecting calls that are
        // dropped unanswered.
        auto* target = new ReplyTarget{ReplyPtr(webkit_script_message_reply_ref(reply)),
                                       GObjectPtr<JSCContext>(static_cast<JSCContext*>(
                                           g_object_ref(jsc_value_get_context(value))))};
        // Stays null when the value has no JSON form. Neither null nor a discarded parse is an
        // object, so both are rejected by parse_envelope instead of being lost without an answer.
        nlohmann::json message;
        if (char* text = jsc_value_to_json(value, 0)) {
            message = nlohmann::json::parse(text, nullptr, false);
            g_free(text);
        }
        auto envelope = parse_envelope(message);
        const std::string command = envelope ? envelope->command : std::string();
        // The sink runs exactly once, on whatever thread answers; the page hears it on ours.
        Responder responder(command, [this, target](Reply answer) {
            std::string text = reply_text(answer);
            // The text is built on the answering thread, but the script value is created, returned
            // and released on the main loop, where the web view's objects belong. The target goes
            // with the same task.
            post([target, text = std::move(text)] {
                JSCValue* result = jsc_value_new_string(target->context.get(), text.c_str());
                webkit_script_message_reply_return_value(target->reply.get(), result);
                g_object_unref(result);
                delete target;
            });
        });
        // The rejection comes after the responder exists, so the page gets an error for a
        // malformed message too.
        if (!envelope) {
            responder.reject(envelope.error());
            return;
        }
        // Read as the call arrives, so that channels opened later by a slow command stay bound to
        // the page that made the call and not to whichever page is shown by then.
        const std::uint64_t generation = generation_.load();
        // Uses the origin recorded at the last commit, not the view's current address, which
        // during a provisional load already names the next page.
        CallSource source{committed_packaged_, label_};
        dispatcher_.dispatch(
            std::move(*envelope), source, std::move(responder),
            [this, generation](std::uint64_t id) { return channel(generation, id); });
    }

    Channel channel(std::uint64_t generation, std::uint64_t id) {
        return Channel(id,
                       [this, generation](std::uint64_t channel_id, const nlohmann::json& message) {
                           return deliver(generation, channel_id, message);
                       });
    }

    bool deliver(std::uint64_t generation, std::uint64_t id, const nlohmann::json& message) {
        // Checked here so that a sender on any thread learns at once that its page has gone. A
        // channel opened under generation 3 fails as soon as the next commit makes it 4.
        if (!window_alive_.load() || generation_.load() != generation) return false;
        std::string text = message_text(message);
        post([this, generation, id, text = std::move(text)] {
            // Checked again because the window may close or a new page may commit between the post
            // and this task. The true returned below therefore means queued, not received.
            if (!window_alive_.load() || generation_.load() != generation) return;
            // The entries become the variables `id` and `message` inside the called function, so
            // the message travels as data and is never pasted into script source. The id goes as a
            // double, the number type of JavaScript, which is exact up to 2^53.
            GVariantBuilder arguments;
            g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&arguments, "{sv}", "id",
                                  g_variant_new_double(static_cast<double>(id)));
            g_variant_builder_add(&arguments, "{sv}", "message",
                                  g_variant_new_string(text.c_str()));
            webkit_web_view_call_async_javascript_function(
                view_, DELIVER_FUNCTION.data(), static_cast<gssize>(DELIVER_FUNCTION.size()),
                g_variant_builder_end(&arguments), nullptr, nullptr, nullptr,
                [](GObject* source, GAsyncResult* result, gpointer) {
                    // The call has to be finished to release its result. A script error on the
                    // page is dropped here, as the sender got its answer when the message was
                    // queued.
                    GError* error = nullptr;
                    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                        WEBKIT_WEB_VIEW(source), result, &error);
                    if (value) g_object_unref(value);
                    if (error) g_error_free(error);
                },
                nullptr);
        });
        return true;
    }

    // --- the shell's window and event plugins -----------------------------------------------

    bool builtin(std::string_view plugin, std::string_view command, Invoke& call) {
        if (plugin == "window") return window_command(command, call);
        if (plugin == "event") return event_command(command, call);
        // Tells the dispatcher that no built-in plugin took the command, and it then answers that
        // the command was not found.
        return false;
    }

    bool window_command(std::string_view command, Invoke& call) {
        static constexpr std::string_view KNOWN[] = {"is_maximized",    "minimize",
                                                     "toggle_maximize", "close",
                                                     "start_dragging",  "internal_toggle_maximize"};
        // Unknown names are turned away before the label and window checks, so they are reported
        // as an unknown command and not as a missing window.
        if (std::find(std::begin(KNOWN), std::end(KNOWN), command) == std::end(KNOWN)) return false;
        // Without a label the command means this window. A label that is given must be a string
        // equal to the configured one; its type is tested before it is read, since reading a
        // non-string would throw.
        if (const auto label = call.args().find("label");
            label != call.args().end() &&
            (!label->is_string() || label->get<std::string>() != label_)) {
            call.reject("window not found");
            return true;
        }
        // After the window is destroyed the widget pointer must not be used, so a late command is
        // rejected before the cast below.
        if (!window_alive_.load()) {
            call.reject("window not found");
            return true;
        }
        GtkWindow* window = GTK_WINDOW(window_);
        if (command == "is_maximized") {
            call.resolve(static_cast<bool>(gtk_window_is_maximized(window)));
            return true;
        }
        if (command == "minimize") {
            gtk_window_iconify(window);
        } else if (command == "toggle_maximize" || command == "internal_toggle_maximize") {
            // A window that is not resizable is left as it is, and the command still resolves with
            // null.
            if (gtk_window_is_maximized(window))
                gtk_window_unmaximize(window);
            else if (gtk_window_get_resizable(window))
                gtk_window_maximize(window);
        } else if (command == "close") {
            // Answer before the window (and with it the page) goes away.
            call.resolve(nullptr);
            // resolve() has already queued the reply, so the close lands behind it in the same
            // queue. The window may be gone by the time the task runs, hence the second check.
            post([this] {
                if (window_alive_.load()) gtk_window_close(GTK_WINDOW(window_));
            });
            return true;
        } else if (command == "start_dragging") {
            start_dragging(window);
        }
        call.resolve(nullptr);
        return true;
    }

    void start_dragging(GtkWindow* window) {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
        GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        // Without a pointer device no drag starts, and the caller still resolves the command.
        if (!pointer) return;
        gint x = 0, y = 0;
        // The command comes from the page without the GDK event that caused it, so the pointer's
        // position on the screen is asked for and the current time stands in for the event's.
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(window, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
    }

    bool event_command(std::string_view command, Invoke& call) {
        if (command == "listen") {
            // Both arguments are read before anything is stored, so a rejected call leaves no
            // listener behind.
            auto event = call.arg_string("event");
            if (!event) {
                call.reject(event.error());
                return true;
            }
            auto handler = call.arg_channel("handler");
            if (!handler) {
                call.reject(handler.error());
                return true;
            }
            // Ids start at 1 and keep counting across page changes. An id kept from an earlier
            // page therefore cannot remove a listener of the present one.
            const std::uint64_t id = next_listener_++;
            listeners_.emplace(id, Listener{std::move(*event), std::move(*handler)});
            call.resolve(id);
            return true;
        }
        if (command == "unlisten") {
            const auto id = call.args().find("eventId");
            // The integer test comes before the comparison and the read; the error text tells a
            // missing key from a value of the wrong kind.
            if (id == call.args().end() || !id->is_number_integer() || *id < 0) {
                call.reject(argument_error(call.command(), "eventId",
                                           id == call.args().end() ? "missing required key eventId"
                                                                   : "expected a number"));
                return true;
            }
            // Erasing an id that is not there does nothing, so unlistening twice resolves both
            // times.
            listeners_.erase(id->get<std::uint64_t>());
            call.resolve(nullptr);
            return true;
        }
        return false;
    }

    void emit_resized() {
        // GTK reports the size in logical pixels; the payload is multiplied by the scale factor. A
        // window of 800 by 600 at scale 2 is reported as 1600 by 1200.
        const int scale = gtk_widget_get_scale_factor(window_);
        gint width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
        // The iterator is advanced by hand because a listener may be erased on the way. Sending
        // only queues a task, so the page cannot change this map during the loop.
        for (auto it = listeners_.begin(); it != listeners_.end();) {
            if (it->second.event != RESIZE_EVENT) {
                ++it;
                continue;
            }
            nlohmann::json message = {
                {"event", RESIZE_EVENT},
                {"id", it->first},
                {"payload", {{"width", width * scale}, {"height", height * scale}}}};
            // A listener whose page has gone will never hear again.
            if (!it->second.channel.send(message))
                it = listeners_.erase(it);
            else
                ++it;
        }
    }

    static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        // The event also arrives when the window only moves, so the last size is compared first.
        // The stored sizes start at -1, which makes the first event count as a change.
        if (event->width != self->last_width_ || event->height != self->last_height_) {
            self->last_width_ = event->width;
            self->last_height_ = event->height;
            self->emit_resized();
        }
        // FALSE lets GTK go on with its own handling of the event.
        return FALSE;
    }

    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
        // Going in or out of the maximized or fullscreen state is reported without comparing
        // sizes, so a page may hear the same size twice.
        if (event->changed_mask & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN))
            static_cast<GtkShell*>(data)->emit_resized();
        return FALSE;
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        if (event == WEBKIT_LOAD_COMMITTED) {
            // The old page and its channels and listeners are gone. The origin is taken at the
            // commit: while a load is only provisional, the view's address already names the
            // next page but the old one still runs.
            self->generation_.fetch_add(1);
            // This drops what was registered through listen. Channels still held by running
            // commands are cut off by the new generation number instead.
            self->listeners_.clear();
            // This answer holds until the next commit and decides both which calls are accepted
            // and which permission context applies.
            self->committed_packaged_ = is_packaged_uri(webkit_web_view_get_uri(self->view_));
        }
    }

    // --- resizing the frameless window by its edges ------------------------------------------

    std::optional<WindowEdge> edge_at(double x, double y) const {
        GtkWindow* window = GTK_WINDOW(window_);
        // There is no band on a window with a frame, of fixed size or maximized, nor on a
        // fullscreen one below. In those states the events reach the page untouched.
        if (decorated_ || !gtk_window_get_resizable(window) || gtk_window_is_maximized(window))
            return std::nullopt;
        // The window has no surface before it is realized, so the fullscreen state is asked only
        // when there is one.
        GdkWindow* surface = gtk_widget_get_window(window_);
        if (surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN))
            return std::nullopt;
        // The size of the view is used rather than that of the window, because the motion and
        // press handlers pass coordinates relative to the view.
        return resize_edge(x, y, gtk_widget_get_allocated_width(GTK_WIDGET(view_)),
                           gtk_widget_get_allocated_height(GTK_WIDGET(view_)));
    }

    static GdkWindowEdge gdk_edge(WindowEdge edge) {
        // There is no default case, so a compiler that warns about unhandled enumerators points
        // here when WindowEdge grows. The return below covers values outside the enumeration.
        switch (edge) {
            case WindowEdge::NorthWest:
                return GDK_WINDOW_EDGE_NORTH_WEST;
            case WindowEdge::North:
                return GDK_WINDOW_EDGE_NORTH;
            case WindowEdge::NorthEast:
                return GDK_WINDOW_EDGE_NORTH_EAST;
            case WindowEdge::West:
                return GDK_WINDOW_EDGE_WEST;
            case WindowEdge::East:
                return GDK_WINDOW_EDGE_EAST;
            case WindowEdge::SouthWest:
                return GDK_WINDOW_EDGE_SOUTH_WEST;
            case WindowEdge::South:
                return GDK_WINDOW_EDGE_SOUTH;
            case WindowEdge::SouthEast:
                return GDK_WINDOW_EDGE_SOUTH_EAST;
        }
        return GDK_WINDOW_EDGE_SOUTH_EAST;
    }

    static const char* cursor_name(WindowEdge edge) {
        // The names are CSS cursor names, which gdk_cursor_new_from_name looks up in the cursor
        // theme.
        switch (edge) {
            case WindowEdge::NorthWest:
                return "nw-resize";
            case WindowEdge::North:
                return "n-resize";
            case WindowEdge::NorthEast:
                return "ne-resize";
            case WindowEdge::West:
                return "w-resize";
            case WindowEdge::East:
                return "e-resize";
            case WindowEdge::SouthWest:
                return "sw-resize";
            case WindowEdge::South:
                return "s-resize";
            case WindowEdge::SouthEast:
                return "se-resize";
        }
        return "default";
    }

    // The page sets its own cursors; the band's cursor is shown over it only near an edge, and
    // taken back once the pointer leaves the band.
    static gboolean on_view_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        const auto edge = self->edge_at(event->x, event->y);
        // The cursor is touched only when the edge under the pointer changes. Moving about inside
        // the page compares none with none and leaves the page's own cursor alone.
        if (edge == self->edge_cursor_) return FALSE;
        self->edge_cursor_ = edge;
        GdkWindow* surface = gtk_widget_get_window(widget);
        if (!surface) return FALSE;
        // Off the band the cursor is null, which makes the surface fall back to its parent's
        // cursor. The surface takes its own reference, so the local one may go at the end of the
        // scope.
        GObjectPtr<GdkCursor> cursor(
            edge ? gdk_cursor_new_from_name(gtk_widget_get_display(widget), cursor_name(*edge))
                 : nullptr);
        gdk_window_set_cursor(surface, cursor.get());
        return FALSE;
    }

    static gboolean on_view_press(GtkWidget*, GdkEventButton* event, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        // The second press of a double click also comes as an event of another type, which goes on
        // to the page, as do the other buttons.
        if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
        const auto edge = self->edge_at(event->x, event->y);
        if (!edge) return FALSE;
        // The drag needs coordinates on the screen, whereas edge_at used those within the view.
        // The event's own time is passed so the window system can match the drag to this press.
        gtk_window_begin_resize_drag(
            GTK_WINDOW(self->window_), gdk_edge(*edge), static_cast<gint>(event->button),
            static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
        return TRUE;  // the page does not see a press that resizes the window
    }

    // Without an answer here the web view refuses every request, the microphone and camera of
    // a call among them.
    static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                          gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        // Sorts the request into the kinds that page_permission_granted decides on; whatever is
        // neither capture nor device information counts as Other.
        const PagePermission kind =
            WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)    ? PagePermission::MediaCapture
            : WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request) ? PagePermission::DeviceInfo
                                                                : PagePermission::Other;
        // Judged by the committed page, so a request made while another page is loading is still
        // judged by the page that runs.
        const ExecutionContext context =
            self->committed_packaged_ ? ExecutionContext::Local : ExecutionContext::Remote;
        if (page_permission_granted(kind, context))
            webkit_permission_request_allow(request);
        else
            webkit_permission_request_deny(request);
        // Says that the request has been decided here, so WebKit's default refusal does not
        // follow.
        return TRUE;
    }

    static void on_destroy(GtkWidget*, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        // Cleared first, so that senders on other threads and tasks still in the queue stop before
        // they use the destroyed widgets.
        self->window_alive_.store(false);
        self->listeners_.clear();
        // Ends the main loop through request_exit. If the program had already asked for exit code
        // 3, that code stays and this 0 is ignored.
        AppHandle(self->app_).exit(0);
    }

    struct Listener {
        std::string event;
        Channel channel;
    };

    std::shared_ptr<AppState> app_;
    std::shared_ptr<const ApplicationContext> context_;
    Dispatcher dispatcher_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::string label_;
    GMainLoop* loop_ = nullptr;
    bool committed_packaged_ = false;  // the page now shown is served by the shell
    bool decorated_ = true;
    std::optional<WindowEdge> edge_cursor_;  // the band's cursor now shown, if any

    // Atomic because deliver() reads it on whichever thread sends on a channel. True from the end
    // of the window's setup until its destruction.
    std::atomic<bool> window_alive_{false};
    // Counts page commits; a channel compares it with the value from the call that opened it.
    std::atomic<std::uint64_t> generation_{0};

    // Guards the queue and the flag below it, the two members that post() changes from other
    // threads.
    std::mutex queue_mutex_;
    std::deque<std::move_only_function<void()>> queue_;
    bool drain_scheduled_ = false;

    std::map<std::uint64_t, Listener> listeners_;
    std::uint64_t next_listener_ = 1;
    int last_width_ = -1;
    int last_height_ = -1;
};

std::expected<void, StartError> GtkShell::open_window() {
    if (context_->windows.empty()) return std::unexpected(StartError{"no window is configured"});
    // Only the first configured window is opened; its label is the one that window commands are
    // matched against.
    const WindowConfig& config = context_->windows.front();
    label_ = config.label;

    if (const auto& icon = context_->default_window_icon;
        icon && icon->width > 0 &&
        icon->rgba.size() == std::size_t{icon->width} * icon->height * 4) {
        GBytes* bytes = g_bytes_new(icon->rgba.data(), icon->rgba.size());
        // The last argument is the length of a row, width times four, as the rows follow each
        // other without padding. The pixbuf keeps its own reference to the bytes.
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
            bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
            static_cast<int>(icon->height), static_cast<int>(icon->width * 4));
        g_bytes_unref(bytes);
        gtk_window_set_default_icon(pixbuf);
        g_object_unref(pixbuf);
    }

    // Web storage and caches live in the per-user folders of the application's identifier.
    const std::string data_dir =
        (user_dir("XDG_DATA_HOME", ".local/share") / context_->identifier).string();
    const std::string cache_dir =
        (user_dir("XDG_CACHE_HOME", ".cache") / context_->identifier).string();
    // Both folders can be set only while the manager is created, so they are passed as properties;
    // the null pointer ends that list.
    GObjectPtr<WebKitWebsiteDataManager> data_manager(
        webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                        "base-cache-directory", cache_dir.c_str(), nullptr));
    WebKitWebContext* web_context =
        webkit_web_context_new_with_website_data_manager(data_manager.get());
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    // The scheme is registered before the view exists and so before the first load. SCHEME views a
    // string literal, which is why data() is null-terminated as these functions need.
    webkit_security_manager_register_uri_scheme_as_secure(security, SCHEME.data());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, SCHEME.data());
    webkit_web_context_register_uri_scheme(web_context, SCHEME.data(), &GtkShell::on_scheme_request,
                                           this, nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Added in this order and run at document start, before the page's own scripts, so the page
    // finds the bridge in place. They go into the top frame only; embedded frames do not get them.
    // The copy into a string supplies the terminating null.
    for (std::string_view source : {BRIDGE_SCRIPT, DRAG_REGION_SCRIPT}) {
        const std::string text(source);
        WebKitUserScript* script =
            webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
    // Connected before the handler is registered, so no message can arrive unheard. The part after
    // the colons has to equal the name registered below.
    g_signal_connect(content, "script-message-with-reply-received::orvex",
                     G_CALLBACK(&GtkShell::on_message), this);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, "orvex",
                                                                                nullptr))
        return std::unexpected(StartError{"the command channel could not be registered"});

    // The context and the content manager can be given only at creation. The view holds its own
    // references, so the local ones are dropped right after.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                         "user-content-manager", content, nullptr));
    g_object_unref(web_context);
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    // Calls need capture and peer connections; the web view leaves the latter off by default.
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_webrtc(settings, TRUE);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkShell::on_load_changed), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(&GtkShell::on_permission_request),
                     this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(config.width),
                                static_cast<int>(config.height));
    // Either limit alone is enough to set the hint; the missing one becomes 0. A minimum width of
    // 400 without a height gives 400 by 0.
    if (config.min_width || config.min_height) {
        GdkGeometry geometry{};
        geometry.min_width = static_cast<int>(config.min_width.value_or(0));
        geometry.min_height = static_cast<int>(config.min_height.value_or(0));
        gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_decorated(window, config.decorations);
    decorated_ = config.decorations;
    // Only a frameless window needs its edges handled here. These handlers run before the web
    // view's own, so a press they take does not reach the page.
    if (!decorated_) {
        g_signal_connect(view_, "motion-notify-event", G_CALLBACK(&GtkShell::on_view_motion), this);
        g_signal_connect(view_, "button-press-event", G_CALLBACK(&GtkShell::on_view_press), this);
    }
    gtk_window_set_resizable(window, config.resizable);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(&GtkShell::on_destroy), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(&GtkShell::on_configure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(&GtkShell::on_window_state), this);
    // Set before the page is loaded, so its first window command and channel message find the
    // window alive.
    window_alive_.store(true);

    // Leading slashes are removed because one is added in the join: "/index.html" and "index.html"
    // load the same page, and an empty address loads the root.
    std::string url = config.url;
    while (!url.empty() && url.front() == '/') url.erase(url.begin());
    webkit_web_view_load_uri(view_, (std::string(ORIGIN) + "/" + url).c_str());
    gtk_widget_show_all(window_);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    return {};
}

int GtkShell::run_loop() {
    // Stored before the loop runs, because the task posted by quit() finds the loop through this
    // member.
    loop_ = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop_);
    // Another thread may be calling exit() at this moment, so the code is read under its lock. A
    // loop that ended without a code gives 0.
    std::lock_guard lock(app_->exit_mutex);
    return app_->exit_code.value_or(0);
}

}  // namespace
}  // namespace detail

std::expected<void, StartError> Builder::run(ApplicationContext context) && {
    // What needs no display is checked first, so a broken configuration is reported as such.
    ResolvedAccess access;
    // The entries of all capabilities are appended key by key, with allowed and denied kept apart,
    // so two capabilities naming the same command both count. The first one that fails to resolve
    // ends the start.
    for (const auto& capability : context.capabilities) {
        auto resolved = resolve_capability(capability);
        if (!resolved) return std::unexpected(StartError{resolved.error()});
        for (auto& [key, entries] : resolved->allowed)
            for (auto& entry : entries) access.allowed[key].push_back(std::move(entry));
        for (auto& [key, entries] : resolved->denied)
            for (auto& entry : entries) access.denied[key].push_back(std::move(entry));
    }

    auto state = std::make_shared<detail::AppState>();
    state->plugins = std::move(parts_->plugins);
    // Done while the context can still be changed; from the next line on it is shared as const.
    context.assets.prepare_assets();
    state->context = std::make_shared<const ApplicationContext>(std::move(context));
    // hardware_concurrency may report 0, which becomes 2 workers; a machine with 16 threads gets
    // 4.
    state->runtime = std::make_unique<detail::TaskRuntime>(
        std::clamp(std::thread::hardware_concurrency(), 2u, 4u));
    auto shell =
        std::make_unique<detail::GtkShell>(state, std::move(access), std::move(parts_->handler));
    // Set before the plugins are set up, since each gets a handle through which it may already ask
    // for the exit.
    state->request_exit = [raw = shell.get()](int) { raw->quit(); };

    const AppHandle app(state);
    for (const auto& [name, plugin] : state->plugins) {
        const auto& settings = state->context->plugin_settings;
        // Plugin settings that are not an object have no sections. A plugin without a section gets
        // a null value and still has its setup called.
        const auto section = settings.is_object() ? settings.find(name) : settings.end();
        auto ready =
            plugin->setup(app, section != settings.end() ? *section : nlohmann::ordered_json());
        if (!ready) {
            // The shell is destroyed on return, while a plugin may keep a handle to the state; its
            // exit() must not call into the destroyed shell.
            state->request_exit = nullptr;
            return std::unexpected(StartError{"plugin " + name + ": " + ready.error()});
        }
    }

    // This variant returns false when no display can be opened, where gtk_init would end the
    // program, so the caller gets an error it can show.
    if (!gtk_init_check(nullptr, nullptr)) {
        state->request_exit = nullptr;
        const char* display = std::getenv("DISPLAY");
        return std::unexpected(StartError{std::string("failed to open the display ") +
                                          (display ? display : "(DISPLAY is not set)")});
    }
    if (auto opened = shell->open_window(); !opened) return std::unexpected(opened.error());

    // The shell lives as long as the process; it ends the process itself.
    const int code = shell.release()->run_loop();
    std::fflush(nullptr);
    // std::exit does not unwind this function, so the state and its worker threads are not torn
    // down here, and a started program never returns to the caller of run().
    std::exit(code);
}

}  // namespace orvex::shell
