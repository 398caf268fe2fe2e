// The Qt 6 WebEngine backend: one frameless window with one web view, the packaged files under
// the "orvex" scheme, the command bridge over a web channel in a world of the shell's own, and
// the shell's window and event plugins.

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
#include <QtWebEngineCore/QWebEngineContextMenuRequest>
#include <QtWebEngineCore/QWebEngineLoadingInfo>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineCore/QWebEngineScript>
#include <QtWebEngineCore/QWebEngineScriptCollection>
#include <QtWebEngineCore/QWebEngineSettings>
#include <QtWebEngineCore/QWebEngineUrlRequestJob>
#include <QtWebEngineCore/QWebEngineUrlSchemeHandler>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "platform/secure_wipe.hpp"
#include "shell/core/app_state.hpp"
#include "shell/core/bridge.hpp"
#include "shell/core/context_menu.hpp"
#include "shell/core/engine_memory.hpp"
#include "shell/core/log_filter.hpp"
#include "shell/core/render_path.hpp"
#include "shell/core/sandbox.hpp"
#include "shell/core/user_folder.hpp"
#include "shell/core/window_edges.hpp"
#include "shell/core/window_shell.hpp"
#include "shell/qt/bridge_port.hpp"
#include "shell/qt/page_scripts.hpp"
#include "shell/qt/qt_compat.hpp"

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

// An address of the packaged page's origin: orvex://localhost with any path.
bool is_packaged_address(const QUrl& url) {
    return url.scheme() == QLatin1String(SCHEME) && url.host() == QLatin1String("localhost") &&
           url.port() == -1 && url.userInfo().isEmpty();
}

std::string to_std(const QString& text) { return text.toStdString(); }

platform::Result<void> check_display() {
    // Qt ends the process when its platform cannot start; a missing or unreachable X display is
    // found here first, so the start can fail with a text instead.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform && !std::string_view(platform).starts_with("xcb")) return {};
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return platform::fail(platform::ErrorKind::Unavailable,
                              "failed to open the display (DISPLAY is not set)");
    xcb_connection_t* connection = xcb_connect(display, nullptr);
    const bool failed = xcb_connection_has_error(connection) != 0;
    xcb_disconnect(connection);
    if (failed)
        return platform::fail(platform::ErrorKind::Unavailable,
                              std::string("failed to open the display ") + display);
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
    // the main frame or any frame in it elsewhere do nothing.
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        return is_packaged_address(url);
    }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
    // The program writes no log; the page's console stays in the page.
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int,
                                  const QString&) override {}
};

// The engine's own menu would offer Back, Reload, Save page and View page source; this one
// offers only editing and copying.
class ShellView : public QWebEngineView {
  public:
    using QWebEngineView::QWebEngineView;

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override {
        const QWebEngineContextMenuRequest* request = lastContextMenuRequest();
        QWebEnginePage* shown = page();
        if (!request || !shown) return;
        const auto entries =
            context_menu_entries(request->isContentEditable(), !request->selectedText().isEmpty());
        if (entries.empty()) return;
        auto* menu = new QMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose, true);
        for (const MenuEntry entry : entries) {
            if (entry == MenuEntry::Separator)
                menu->addSeparator();
            else
                menu->addAction(shown->action(page_action(entry)));
        }
        menu->popup(event->globalPos());
    }

  private:
    static QWebEnginePage::WebAction page_action(MenuEntry entry) {
        switch (entry) {
            case MenuEntry::Undo:
                return QWebEnginePage::Undo;
            case MenuEntry::Redo:
                return QWebEnginePage::Redo;
            case MenuEntry::Cut:
                return QWebEnginePage::Cut;
            case MenuEntry::Copy:
                return QWebEnginePage::Copy;
            case MenuEntry::Paste:
                return QWebEnginePage::Paste;
            case MenuEntry::SelectAll:
            case MenuEntry::Separator:
                break;
        }
        return QWebEnginePage::SelectAll;
    }
};

class QtShell : public QObject, public Backend {
  public:
    QtShell(std::shared_ptr<AppState> app, ResolvedAccess access, CommandHandler handler,
            const WindowConfig& config)
        : app_(app),
          context_(app->context),
          core_(*this, app, std::move(access), std::move(handler), config.label, config.resizable),
          decorated_(config.decorations),
          resizable_(config.resizable) {}

    platform::Result<void> open_window(const WindowConfig& config,
                                       const std::filesystem::path& web);

    // Set when the window could not keep its page running.
    [[nodiscard]] const std::optional<std::string>& failure() const { return core_.failure(); }

    // --- the backend ------------------------------------------------------------------------

    void post(std::move_only_function<void()> task) override {
        std::lock_guard lock(post_mutex_);
        if (!accepting_) return;
        auto shared = std::make_shared<std::move_only_function<void()>>(std::move(task));
        QMetaObject::invokeMethod(
            this, [shared] { (*shared)(); }, Qt::QueuedConnection);
    }

    void quit() override {
        post([] { QCoreApplication::exit(0); });
    }

    void deliver(const std::string& document, const std::string& frame) override {
        if (!port_) return;
        QString text = QString::fromStdString(frame);
        emit port_->answer(QString::fromStdString(document), text);
        platform::secure_wipe(text);
    }

    bool is_maximized() const override { return view_ && view_->isMaximized(); }
    void minimize() override {
        if (view_) view_->showMinimized();
    }
    void maximize() override {
        if (view_) view_->showMaximized();
    }
    void restore() override {
        if (view_) view_->showNormal();
    }
    void close() override {
        if (view_) view_->close();
    }
    void start_dragging() override {
        if (!view_) return;
        if (QWindow* window = view_->windowHandle()) window->startSystemMove();
    }
    void reload_page() override {
        if (!page_) return;
        on_packaged_page_ = false;
        page_->setUrl(home_);
    }

    // After the loop: no task reaches the main loop any more, and the web view goes before the
    // profile it uses, as the engine needs.
    void shut_down() {
        {
            std::lock_guard lock(post_mutex_);
            accepting_ = false;
        }
        core_.window_closed();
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
                    core_.window_closed();
                    AppHandle(app_).exit(0);
                }
                return false;
            default:
                return false;
        }
    }

  private:
    void receive(const QString& origin, const QString& document, const QString& envelope_text) {
        std::string envelope = envelope_text.toStdString();
        platform::secure_wipe(const_cast<QString&>(envelope_text));
        core_.receive(to_std(origin), to_std(document), envelope);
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

    void emit_resized() {
        if (!view_) return;
        const double scale = view_->devicePixelRatioF();
        core_.window_resized(static_cast<int>(view_->width() * scale),
                             static_cast<int>(view_->height() * scale));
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

    std::shared_ptr<AppState> app_;
    std::shared_ptr<const ApplicationContext> context_;
    WindowShell core_;
    QWebEngineProfile* profile_ = nullptr;
    ShellView* view_ = nullptr;
    QPointer<ShellPage> page_;
    QPointer<BridgePort> port_;
    QUrl home_;                      // the packaged page the window opens with
    bool on_packaged_page_ = false;  // its main frame shows a packaged document now
    bool decorated_ = true;
    bool resizable_ = true;
    std::optional<WindowEdge> edge_cursor_;  // the band's cursor now shown, if any
    QSize last_size_;

    std::mutex post_mutex_;
    bool accepting_ = true;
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

platform::Result<void> QtShell::open_window(const WindowConfig& config,
                                            const std::filesystem::path& web) {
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
        return platform::fail(platform::ErrorKind::NotFound,
                              "the web channel's page script is missing");
    const QString channel_source =
        QString::fromUtf8(channel_client.readAll()) + u'\n' +
        QString::fromUtf8(CHANNEL_SCRIPT.data(), static_cast<qsizetype>(CHANNEL_SCRIPT.size()));

    // Web storage (the device choice among it) lasts across starts in the shell's own folder.
    profile_ = new QWebEngineProfile(QStringLiteral("orvex"));
    profile_->setPersistentStoragePath(QString::fromStdString(web.string()));
    profile_->setCachePath(QString::fromStdString((web / "cache").string()));
    profile_->installUrlSchemeHandler(SCHEME, new PackagedFiles(context_, profile_));

    view_ = new ShellView();
    page_ = new ShellPage(profile_, view_);
    QWebEngineSettings* settings = page_->settings();
    settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, true);
    settings->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, true);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    // No address of any frame is handed to the desktop's opener.
    settings->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);

    port_ = new BridgePort(
        [this](const QString& origin, const QString& document) {
            core_.hello(to_std(origin), to_std(document));
        },
        [this](const QString& origin, const QString& document, const QString& envelope) {
            receive(origin, document, envelope);
        },
        page_);
    auto* channel = new QWebChannel(page_);
    channel->registerObject(QStringLiteral("orvex"), port_);
    page_->setWebChannel(channel, QWebEngineScript::ApplicationWorld);
    QWebEngineScriptCollection& scripts = page_->scripts();
    scripts.insert(page_script(
        QStringLiteral("orvex-bridge"),
        QString::fromUtf8(BRIDGE_SCRIPT.data(), static_cast<qsizetype>(BRIDGE_SCRIPT.size())),
        QWebEngineScript::MainWorld));
    scripts.insert(page_script(QStringLiteral("orvex-drag-regions"),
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
    QObject::connect(page_, &QWebEnginePage::renderProcessTerminated, this,
                     [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                         core_.renderer_ended(status != QWebEnginePage::NormalTerminationStatus);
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
    core_.window_opened();

    std::string url = config.url;
    while (!url.empty() && url.front() == '/') url.erase(url.begin());
    home_ = QUrl(
        QString::fromUtf8(PACKAGED_ORIGIN.data(), static_cast<qsizetype>(PACKAGED_ORIGIN.size())) +
        u'/' + QString::fromStdString(url));
    page_->setUrl(home_);
    view_->show();
    view_->setFocus();
    return {};
}

QLoggingCategory::CategoryFilter toolkit_log_filter = nullptr;

// Runs after the rules from the environment and the configuration files, so it has the last
// word on every category, also on those made later.
void keep_bridge_logs_off(QLoggingCategory* category) {
    if (toolkit_log_filter) toolkit_log_filter(category);
    if (!is_bridge_log_category(category->categoryName())) return;
    for (const QtMsgType type : {QtDebugMsg, QtInfoMsg, QtWarningMsg, QtCriticalMsg})
        category->setEnabled(type, false);
}

void install_log_filter() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        toolkit_log_filter = QLoggingCategory::installFilter(&keep_bridge_logs_off);
    });
}

void register_packaged_scheme() {
    QWebEngineUrlScheme scheme(SCHEME);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(qt::packaged_scheme_flags());
    QWebEngineUrlScheme::registerScheme(scheme);
}

}  // namespace
}  // namespace detail

platform::Result<void> Builder::run(ApplicationContext context) && {
    // What needs no display is checked first, so a broken configuration is reported as such.
    if (!context.access) context.access = ORVEX_TRY(resolve_capabilities(context.capabilities));
    ResolvedAccess access = std::move(*context.access);
    context.access.reset();
    if (context.windows.empty())
        return platform::fail(platform::ErrorKind::InvalidInput, "no window is configured");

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
        if (!ready) {
            ready.error().text = "plugin " + name + ": " + ready.error().text;
            return platform::fail(std::move(ready.error()));
        }
    }

    ORVEX_TRY(detail::check_sandbox(::geteuid(), std::getenv));
    // The engine takes the variable's mere presence for "off"; only "1" turns the sandbox off.
    if (const char* off = std::getenv(detail::DISABLE_SANDBOX_VARIABLE);
        off && std::string_view(off) != "1")
        ::unsetenv(detail::DISABLE_SANDBOX_VARIABLE);
    // The engine's processes inherit the environment as it is when the engine starts them.
    for (const auto& [name, value] : detail::engine_allocator_settings(std::getenv))
        ::setenv(name.c_str(), value.c_str(), 1);
    const std::filesystem::path web =
        ORVEX_TRY(detail::web_profile_folder(state->context->identifier));
    ORVEX_TRY(detail::check_display());

    // The scheme must be known before the application object exists. Only the program's name
    // reaches Qt: no command-line switch may turn on the engine's debugging or change its
    // platform.
    detail::register_packaged_scheme();
    // Before the engine starts: its transport would print every bridge message otherwise.
    detail::install_log_filter();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // A scene graph chosen in the environment is left as it is.
    if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND") && !detail::has_render_node("/dev/dri"))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    static char program_name[] = "orvex-hub";
    static char* arguments[] = {program_name, nullptr};
    static int argument_count = 1;
    auto application = std::make_unique<QApplication>(argument_count, arguments);

    // The shell lives as long as the process: a task may still answer after the loop ends.
    const WindowConfig& window = state->context->windows.front();
    auto* shell = new detail::QtShell(state, std::move(access), std::move(parts_->handler), window);
    state->request_exit = [shell](int) { shell->quit(); };
    if (auto opened = shell->open_window(window, web); !opened) {
        state->request_exit = nullptr;
        shell->shut_down();
        return platform::fail(std::move(opened.error()));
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
    if (const auto& failure = shell->failure())
        return platform::fail(platform::ErrorKind::Unavailable, *failure);
    std::exit(code);
}

}  // namespace orvex::shell
