// The Qt 6 WebEngine backend: one frameless window with one web view, the packaged files under
// the "orvex" scheme, the command bridge over a web channel in a world of the shell's own, and
// the shell's window and event plugins.

#include <string.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtCore/QLoggingCategory>
#include <QtCore/QPointer>
#include <QtGui/QCursor>
#include <QtGui/QIcon>
#include <QtGui/QImage>
#include <QtGui/QMouseEvent>
#include <QtGui/QWindow>
#include <QtQuick/QQuickWindow>
#include <QtWebChannel/QWebChannel>
#include <QtWebEngineCore/QWebEngineLoadingInfo>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineCore/QWebEngineScript>
#include <QtWebEngineCore/QWebEngineScriptCollection>
#include <QtWebEngineCore/QWebEngineSettings>
#include <QtWebEngineCore/QWebEngineUrlRequestJob>
#include <QtWebEngineCore/QWebEngineUrlSchemeHandler>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "app_state.hpp"
#include "bridge.hpp"
#include "bridge_port.hpp"
#include "page_scripts.hpp"
#include "qt_compat.hpp"
#include "render_path.hpp"
#include "sandbox.hpp"
#include "user_folder.hpp"
#include "window_edges.hpp"

Q_LOGGING_CATEGORY(orvexShell, "orvex.shell", QtWarningMsg)

namespace orvex::shell {

struct Builder::Parts {
    std::map<std::string, std::shared_ptr<Plugin>, std::less<>> plugins;
    CommandHandler handler;
};

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;
Builder::~Builder() = default;

Builder& Builder::plugin(std::shared_ptr<Plugin> plugin) {
    if (plugin) {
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

constexpr const char* SCHEME = "orvex";
constexpr std::string_view RESIZE_EVENT = "window-resized";

// An address of the packaged page's origin: orvex://localhost with any path.
bool is_packaged_address(const QUrl& url) {
    return url.scheme() == QLatin1String(SCHEME) && url.host() == QLatin1String("localhost") &&
           url.port() == -1 && url.userInfo().isEmpty();
}

std::string to_std(const QString& text) { return text.toStdString(); }

// Overwrites a text that the shell alone holds (a shared one is left to its other owner).
void wipe_qstring(QString& text) {
    if (!text.isEmpty() && text.isDetached())
        explicit_bzero(text.data(), static_cast<std::size_t>(text.size()) * sizeof(QChar));
    text.clear();
}

void wipe_bytes(QByteArray& bytes) {
    if (!bytes.isEmpty() && bytes.isDetached())
        explicit_bzero(bytes.data(), static_cast<std::size_t>(bytes.size()));
    bytes.clear();
}

std::expected<void, StartError> check_display() {
    // Qt ends the process when its platform cannot start; a missing or unreachable X display is
    // found here first, so the start can fail with a text instead.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform && !std::string_view(platform).starts_with("xcb")) return {};
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return std::unexpected(StartError{"failed to open the display (DISPLAY is not set)"});
    xcb_connection_t* connection = xcb_connect(display, nullptr);
    const bool failed = xcb_connection_has_error(connection) != 0;
    xcb_disconnect(connection);
    if (failed)
        return std::unexpected(StartError{std::string("failed to open the display ") + display});
    return {};
}

class PackagedFiles : public QWebEngineUrlSchemeHandler {
  public:
    PackagedFiles(std::shared_ptr<const ApplicationContext> context, QObject* parent)
        : QWebEngineUrlSchemeHandler(parent), context_(std::move(context)) {}

    void requestStarted(QWebEngineUrlRequestJob* job) override {
        const QUrl url = job->requestUrl();
        if (url.host() != QLatin1String("localhost") || job->requestMethod() != "GET") {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        std::vector<std::string> missed;
        auto found = serve_asset(context_->assets, to_std(url.path(QUrl::FullyEncoded)),
                                 context_->content_security_policy, &missed);
        for (const auto& key : missed) qCDebug(orvexShell, "no packaged file %s", key.c_str());
        if (!found) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        // The policy travels inside the page (a meta element made when the files were packed):
        // this Qt's scheme jobs cannot set response headers.
        auto* body = new QBuffer(job);
        body->setData(reinterpret_cast<const char*>(found->body.data()),
                      static_cast<qsizetype>(found->body.size()));
        body->open(QIODevice::ReadOnly);
        job->reply(QByteArray::fromStdString(found->content_type), body);
    }

  private:
    std::shared_ptr<const ApplicationContext> context_;
};

class ShellPage : public QWebEnginePage {
  public:
    using QWebEnginePage::QWebEnginePage;

  protected:
    // The window shows the packaged page and nothing else: links and scripts that would take
    // the main frame elsewhere do nothing. Frames stay under the page's own policy.
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) override {
        return !is_main_frame || is_packaged_address(url);
    }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
    // The program writes no log; the page's console stays in the page.
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int,
                                  const QString&) override {}
};

class QtShell : public QObject {
  public:
    QtShell(std::shared_ptr<AppState> app, ResolvedAccess access, CommandHandler handler)
        : app_(app),
          context_(app->context),
          dispatcher_(app, std::move(access), std::move(handler),
                      [this](std::string_view plugin, std::string_view command, Invoke& call) {
                          return builtin(plugin, command, call);
                      }) {}

    std::expected<void, StartError> open_window(const std::filesystem::path& web);

    // Runs `task` on the main loop after everything posted before it; from any thread. Tasks
    // posted once the window has gone are dropped.
    void post(std::move_only_function<void()> task) {
        std::lock_guard lock(post_mutex_);
        if (!accepting_) return;
        auto shared = std::make_shared<std::move_only_function<void()>>(std::move(task));
        QMetaObject::invokeMethod(this, [shared] { (*shared)(); }, Qt::QueuedConnection);
    }

    void quit() {
        post([] { QCoreApplication::exit(0); });
    }

    // After the loop: no task reaches the main loop any more, and the web view goes before the
    // profile it uses, as the engine needs.
    void shut_down() {
        {
            std::lock_guard lock(post_mutex_);
            accepting_ = false;
        }
        window_alive_.store(false);
        listeners_.clear();
        delete view_;
        view_ = nullptr;
        page_ = nullptr;
        delete profile_;
        profile_ = nullptr;
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseMove:
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
                return on_pointer(watched, static_cast<QMouseEvent*>(event));
            case QEvent::Resize:
                if (watched == view_) {
                    const QSize size = view_->size();
                    if (size != last_size_) {
                        last_size_ = size;
                        emit_resized();
                    }
                }
                return false;
            case QEvent::WindowStateChange:
                if (watched == view_) emit_resized();
                return false;
            case QEvent::Leave:
                if (watched == view_) set_edge_cursor(std::nullopt);
                return false;
            case QEvent::Close:
                if (watched == view_) {
                    window_alive_.store(false);
                    listeners_.clear();
                    AppHandle(app_).exit(0);
                }
                return false;
            default:
                return false;
        }
    }

  private:
    // --- command calls ----------------------------------------------------------------------

    void hello(const QString& origin, const QString& document) {
        // A new document replaces every earlier one of the main frame: their channels and
        // listeners will never hear again.
        (void)origin;
        {
            std::lock_guard lock(document_mutex_);
            current_document_ = to_std(document);
        }
        listeners_.clear();
    }

    void receive(const QString& origin, const QString& document, const QString& envelope_text) {
        QByteArray bytes = envelope_text.toUtf8();
        wipe_qstring(const_cast<QString&>(envelope_text));
        PageCall page_call = read_page_call(
            std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        wipe_bytes(bytes);
        const nlohmann::json call_id = std::move(page_call.id);
        auto envelope = std::move(page_call.envelope);
        const std::string document_id = to_std(document);
        if (call_id.is_null()) return;  // nothing on the page waits for an answer to it

        const std::string command = envelope ? envelope->command : std::string();
        // The sink runs exactly once, on whatever thread answers; the page hears it on ours.
        Responder responder(command, [this, document_id, call_id](Reply answer) {
            std::string frame = reply_frame(call_id, answer);
            wipe_json(answer.value);
            post([this, document_id, frame = std::move(frame)]() mutable {
                QString text = QString::fromStdString(frame);
                wipe_text(frame);
                if (port_) emit port_->answer(QString::fromStdString(document_id), text);
                wipe_qstring(text);
            });
        });
        if (!envelope) {
            responder.reject(envelope.error());
            return;
        }
        // The document that sent the call is judged, not the one the view shows now.
        const CallSource source{is_packaged_origin(to_std(origin)), label_};
        dispatcher_.dispatch(
            std::move(*envelope), source, std::move(responder),
            [this, document_id](std::uint64_t id) { return channel(document_id, id); });
    }

    Channel channel(const std::string& document, std::uint64_t id) {
        return Channel(id, [this, document](std::uint64_t channel_id, const nlohmann::json& message) {
            return deliver(document, channel_id, message);
        });
    }

    bool deliver(const std::string& document, std::uint64_t id, const nlohmann::json& message) {
        if (!window_alive_.load() || !is_current(document)) return false;
        std::string frame = message_frame(id, message);
        post([this, document, frame = std::move(frame)] {
            if (!window_alive_.load() || !is_current(document) || !port_) return;
            emit port_->answer(QString::fromStdString(document), QString::fromStdString(frame));
        });
        return true;
    }

    bool is_current(const std::string& document) {
        std::lock_guard lock(document_mutex_);
        return document == current_document_;
    }

    // --- the main frame stays on the packaged page ---------------------------------------------

    // Chromium commits some documents in the main frame without asking the page first
    // (about:blank, an address it blocks, the error page of a refused form post); the window
    // then loads the packaged page again. Only once per packaged page shown, so neither the
    // empty document before the first load nor a package that does not load makes a loop.
    void on_loading(const QWebEngineLoadingInfo& info) {
        const bool committed = info.status() == QWebEngineLoadingInfo::LoadSucceededStatus;
        if (committed && !info.isErrorPage() && is_packaged_address(info.url())) {
            on_packaged_page_ = true;
            return;
        }
        const bool away = info.isErrorPage() || (committed && !is_packaged_address(info.url()));
        if (!away || !on_packaged_page_ || !page_) return;
        on_packaged_page_ = false;
        page_->setUrl(home_);
    }

    // --- the shell's window and event plugins -----------------------------------------------

    bool builtin(std::string_view plugin, std::string_view command, Invoke& call) {
        if (plugin == "window") return window_command(command, call);
        if (plugin == "event") return event_command(command, call);
        return false;
    }

    bool window_command(std::string_view command, Invoke& call) {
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
        if (!window_alive_.load() || !view_) {
            call.reject("window not found");
            return true;
        }
        if (command == "is_maximized") {
            call.resolve(view_->isMaximized());
            return true;
        }
        if (command == "minimize") {
            view_->showMinimized();
        } else if (command == "toggle_maximize" || command == "internal_toggle_maximize") {
            if (view_->isMaximized())
                view_->showNormal();
            else if (resizable_)
                view_->showMaximized();
        } else if (command == "close") {
            // Answer before the window (and with it the page) goes away.
            call.resolve(nullptr);
            post([this] {
                if (window_alive_.load() && view_) view_->close();
            });
            return true;
        } else if (command == "start_dragging") {
            if (QWindow* window = view_->windowHandle()) window->startSystemMove();
        }
        call.resolve(nullptr);
        return true;
    }

    bool event_command(std::string_view command, Invoke& call) {
        if (command == "listen") {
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
            const std::uint64_t id = next_listener_++;
            listeners_.emplace(id, Listener{std::move(*event), std::move(*handler)});
            call.resolve(id);
            return true;
        }
        if (command == "unlisten") {
            const auto id = call.args().find("eventId");
            if (id == call.args().end() || !id->is_number_integer() || *id < 0) {
                call.reject(argument_error(call.command(), "eventId",
                                           id == call.args().end() ? "missing required key eventId"
                                                                   : "expected a number"));
                return true;
            }
            listeners_.erase(id->get<std::uint64_t>());
            call.resolve(nullptr);
            return true;
        }
        return false;
    }

    void emit_resized() {
        if (!view_) return;
        const double scale = view_->devicePixelRatioF();
        const int width = static_cast<int>(view_->width() * scale);
        const int height = static_cast<int>(view_->height() * scale);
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

    // --- resizing the frameless window by its edges ------------------------------------------

    std::optional<WindowEdge> edge_at(const QPointF& global) const {
        if (!view_ || decorated_ || !resizable_ || view_->isMaximized() || view_->isFullScreen())
            return std::nullopt;
        const QPointF local = view_->mapFromGlobal(global);
        return resize_edge(local.x(), local.y(), view_->width(), view_->height());
    }

    static Qt::Edges qt_edges(WindowEdge edge) {
        switch (edge) {
            case WindowEdge::NorthWest:
                return Qt::TopEdge | Qt::LeftEdge;
            case WindowEdge::North:
                return Qt::TopEdge;
            case WindowEdge::NorthEast:
                return Qt::TopEdge | Qt::RightEdge;
            case WindowEdge::West:
                return Qt::LeftEdge;
            case WindowEdge::East:
                return Qt::RightEdge;
            case WindowEdge::SouthWest:
                return Qt::BottomEdge | Qt::LeftEdge;
            case WindowEdge::South:
                return Qt::BottomEdge;
            case WindowEdge::SouthEast:
                return Qt::BottomEdge | Qt::RightEdge;
        }
        return Qt::BottomEdge | Qt::RightEdge;
    }

    static Qt::CursorShape cursor_shape(WindowEdge edge) {
        switch (edge) {
            case WindowEdge::NorthWest:
            case WindowEdge::SouthEast:
                return Qt::SizeFDiagCursor;
            case WindowEdge::NorthEast:
            case WindowEdge::SouthWest:
                return Qt::SizeBDiagCursor;
            case WindowEdge::North:
            case WindowEdge::South:
                return Qt::SizeVerCursor;
            case WindowEdge::West:
            case WindowEdge::East:
                return Qt::SizeHorCursor;
        }
        return Qt::ArrowCursor;
    }

    // The page sets its own cursors; the band's cursor is laid over them only near an edge, and
    // taken back once the pointer leaves the band.
    void set_edge_cursor(std::optional<WindowEdge> edge) {
        if (edge == edge_cursor_) return;
        if (edge && edge_cursor_)
            QGuiApplication::changeOverrideCursor(QCursor(cursor_shape(*edge)));
        else if (edge)
            QGuiApplication::setOverrideCursor(QCursor(cursor_shape(*edge)));
        else
            QGuiApplication::restoreOverrideCursor();
        edge_cursor_ = edge;
    }

    bool on_pointer(QObject* watched, QMouseEvent* event) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!view_ || !widget || widget->window() != view_) return false;
        const auto edge = edge_at(event->globalPosition());
        if (event->type() == QEvent::MouseMove) {
            if (event->buttons() == Qt::NoButton) set_edge_cursor(edge);
            return false;
        }
        if (!edge || event->button() != Qt::LeftButton) return false;
        if (QWindow* window = view_->windowHandle()) window->startSystemResize(qt_edges(*edge));
        return true;  // the page does not see a press that resizes the window
    }

    struct Listener {
        std::string event;
        Channel channel;
    };

    std::shared_ptr<AppState> app_;
    std::shared_ptr<const ApplicationContext> context_;
    Dispatcher dispatcher_;
    QWebEngineProfile* profile_ = nullptr;
    QWebEngineView* view_ = nullptr;
    QPointer<ShellPage> page_;
    QPointer<BridgePort> port_;
    std::string label_;
    QUrl home_;                      // the packaged page the window opens with
    bool on_packaged_page_ = false;  // its main frame shows a packaged document now
    bool decorated_ = true;
    bool resizable_ = true;
    std::optional<WindowEdge> edge_cursor_;  // the band's cursor now shown, if any
    QSize last_size_;

    std::atomic<bool> window_alive_{false};
    std::mutex post_mutex_;
    bool accepting_ = true;

    std::mutex document_mutex_;
    std::string current_document_;  // the id of the main frame's newest document

    std::map<std::uint64_t, Listener> listeners_;
    std::uint64_t next_listener_ = 1;
};

QWebEngineScript page_script(const QString& name, const QString& source, quint32 world) {
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(world);
    script.setRunsOnSubFrames(false);
    return script;
}

std::expected<void, StartError> QtShell::open_window(const std::filesystem::path& web) {
    if (context_->windows.empty()) return std::unexpected(StartError{"no window is configured"});
    const WindowConfig& config = context_->windows.front();
    label_ = config.label;
    decorated_ = config.decorations;
    resizable_ = config.resizable;

    if (const auto& icon = context_->default_window_icon;
        icon && icon->width > 0 &&
        icon->rgba.size() == std::size_t{icon->width} * icon->height * 4) {
        const QImage image(icon->rgba.data(), static_cast<int>(icon->width),
                           static_cast<int>(icon->height), static_cast<int>(icon->width * 4),
                           QImage::Format_RGBA8888);
        QApplication::setWindowIcon(QIcon(QPixmap::fromImage(image.copy())));
    }

    QFile channel_client(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!channel_client.open(QIODevice::ReadOnly))
        return std::unexpected(StartError{"the web channel's page script is missing"});
    const QString channel_source = QString::fromUtf8(channel_client.readAll()) + u'\n' +
                                   QString::fromUtf8(CHANNEL_SCRIPT.data(),
                                                     static_cast<qsizetype>(CHANNEL_SCRIPT.size()));

    // Web storage (the device choice among it) lasts across starts in the shell's own folder.
    profile_ = new QWebEngineProfile(QStringLiteral("orvex"));
    profile_->setPersistentStoragePath(QString::fromStdString(web.string()));
    profile_->setCachePath(QString::fromStdString((web / "cache").string()));
    profile_->installUrlSchemeHandler(SCHEME, new PackagedFiles(context_, profile_));

    view_ = new QWebEngineView();
    page_ = new ShellPage(profile_, view_);
    QWebEngineSettings* settings = page_->settings();
    settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, true);
    settings->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, true);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);

    port_ = new BridgePort(
        [this](const QString& origin, const QString& document) { hello(origin, document); },
        [this](const QString& origin, const QString& document, const QString& envelope) {
            receive(origin, document, envelope);
        },
        page_);
    auto* channel = new QWebChannel(page_);
    channel->registerObject(QStringLiteral("orvex"), port_);
    page_->setWebChannel(channel, QWebEngineScript::ApplicationWorld);
    QWebEngineScriptCollection& scripts = page_->scripts();
    scripts.insert(page_script(QStringLiteral("orvex-bridge"),
                               QString::fromUtf8(BRIDGE_SCRIPT.data(),
                                                 static_cast<qsizetype>(BRIDGE_SCRIPT.size())),
                               QWebEngineScript::MainWorld));
    scripts.insert(page_script(
        QStringLiteral("orvex-drag-regions"),
        QString::fromUtf8(DRAG_REGION_SCRIPT.data(),
                          static_cast<qsizetype>(DRAG_REGION_SCRIPT.size())),
        QWebEngineScript::MainWorld));
    scripts.insert(page_script(QStringLiteral("orvex-channel"), channel_source,
                               QWebEngineScript::ApplicationWorld));

    // Calls need the microphone, the camera and the screen; only the packaged page gets them,
    // and no page gets anything else.
    ORVEX_QT_PERMISSIONS_BEGIN
    QObject::connect(
        page_, &QWebEnginePage::featurePermissionRequested, page_,
        [page = page_.data()](const QUrl& origin, QWebEnginePage::Feature feature) {
            const bool capture = feature == QWebEnginePage::MediaAudioCapture ||
                                 feature == QWebEnginePage::MediaVideoCapture ||
                                 feature == QWebEnginePage::MediaAudioVideoCapture ||
                                 feature == QWebEnginePage::DesktopVideoCapture ||
                                 feature == QWebEnginePage::DesktopAudioVideoCapture;
            const ExecutionContext context =
                is_packaged_address(origin) ? ExecutionContext::Local : ExecutionContext::Remote;
            const bool granted = page_permission_granted(
                capture ? PagePermission::MediaCapture : PagePermission::Other, context);
            page->setFeaturePermission(origin, feature,
                                       granted ? QWebEnginePage::PermissionGrantedByUser
                                               : QWebEnginePage::PermissionDeniedByUser);
        });
    ORVEX_QT_PERMISSIONS_END
    QObject::connect(page_, &QWebEnginePage::renderProcessTerminated, this, [this] {
        std::lock_guard lock(document_mutex_);
        current_document_.clear();
    });
    QObject::connect(page_, &QWebEnginePage::loadingChanged, this,
                     [this](const QWebEngineLoadingInfo& info) { on_loading(info); });
    view_->setPage(page_);

    view_->setWindowTitle(QString::fromStdString(config.title));
    if (!config.decorations) view_->setWindowFlag(Qt::FramelessWindowHint, true);
    const QSize size(static_cast<int>(config.width), static_cast<int>(config.height));
    view_->resize(size);
    if (!config.resizable)
        view_->setFixedSize(size);
    else if (config.min_width || config.min_height)
        view_->setMinimumSize(static_cast<int>(config.min_width.value_or(0)),
                              static_cast<int>(config.min_height.value_or(0)));
    view_->installEventFilter(this);
    // The page's pointer events arrive at the web view's own child widgets.
    if (!decorated_) qApp->installEventFilter(this);
    window_alive_.store(true);

    std::string url = config.url;
    while (!url.empty() && url.front() == '/') url.erase(url.begin());
    home_ = QUrl(QString::fromUtf8(PACKAGED_ORIGIN.data(),
                                   static_cast<qsizetype>(PACKAGED_ORIGIN.size())) +
                 u'/' + QString::fromStdString(url));
    page_->setUrl(home_);
    view_->show();
    view_->setFocus();
    return {};
}

void register_packaged_scheme() {
    QWebEngineUrlScheme scheme(SCHEME);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(qt::packaged_scheme_flags());
    QWebEngineUrlScheme::registerScheme(scheme);
}

}  // namespace
}  // namespace detail

std::expected<void, StartError> Builder::run(ApplicationContext context) && {
    // What needs no display is checked first, so a broken configuration is reported as such.
    ResolvedAccess access;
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
    context.assets.prepare_assets();
    state->context = std::make_shared<const ApplicationContext>(std::move(context));
    state->runtime = std::make_unique<detail::TaskRuntime>(
        std::clamp(std::thread::hardware_concurrency(), 2u, 4u));

    const AppHandle app(state);
    for (const auto& [name, plugin] : state->plugins) {
        const auto& settings = state->context->plugin_settings;
        const auto section = settings.is_object() ? settings.find(name) : settings.end();
        auto ready =
            plugin->setup(app, section != settings.end() ? *section : nlohmann::ordered_json());
        if (!ready) return std::unexpected(StartError{"plugin " + name + ": " + ready.error()});
    }

    if (auto sandbox = detail::check_sandbox(::geteuid(), std::getenv); !sandbox)
        return std::unexpected(StartError{sandbox.error()});
    // The engine takes the variable's mere presence for "off"; only "1" turns the sandbox off.
    if (const char* off = std::getenv(detail::DISABLE_SANDBOX_VARIABLE);
        off && std::string_view(off) != "1")
        ::unsetenv(detail::DISABLE_SANDBOX_VARIABLE);
    auto web = detail::web_profile_folder(state->context->identifier);
    if (!web) return std::unexpected(StartError{web.error()});
    if (auto display = detail::check_display(); !display) return std::unexpected(display.error());

    // The scheme must be known before the application object exists. Only the program's name
    // reaches Qt: no command-line switch may turn on the engine's debugging or change its
    // platform.
    detail::register_packaged_scheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // A scene graph chosen in the environment is left as it is.
    if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND") && !detail::has_render_node("/dev/dri"))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    static char program_name[] = "orvex-hub";
    static char* arguments[] = {program_name, nullptr};
    static int argument_count = 1;
    auto application = std::make_unique<QApplication>(argument_count, arguments);

    // The shell lives as long as the process: a task may still answer after the loop ends.
    auto* shell = new detail::QtShell(state, std::move(access), std::move(parts_->handler));
    state->request_exit = [shell](int) { shell->quit(); };
    if (auto opened = shell->open_window(*web); !opened) {
        state->request_exit = nullptr;
        shell->shut_down();
        return std::unexpected(opened.error());
    }

    QApplication::exec();
    int code = 0;
    {
        std::lock_guard lock(state->exit_mutex);
        code = state->exit_code.value_or(0);
    }
    shell->shut_down();
    application.reset();
    std::fflush(nullptr);
    std::exit(code);
}

}  // namespace orvex::shell
