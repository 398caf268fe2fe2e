#pragma once
// The Qt versions the backend is written for, and the few places where Qt releases differ.
// Debian 12 carries Qt 6.4 (WebEngine on Chromium 102): its scheme jobs cannot set response
// headers, so the page's policy travels in the page itself.

#include <QtCore/qglobal.h>

#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineUrlScheme>

#if QT_VERSION < QT_VERSION_CHECK(6, 4, 0)
#error "Qt 6.4 or newer is needed (the web channel in a world of its own, screen capture)"
#endif

namespace orvex::shell::detail::qt {

// Secure (so capture and the web crypto work), CORS-enabled (module scripts and style sheets
// with `crossorigin`); later releases can also let the page fetch its own files.
inline QWebEngineUrlScheme::Flags packaged_scheme_flags() {
    QWebEngineUrlScheme::Flags flags =
        QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled;
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    flags |= QWebEngineUrlScheme::FetchApiAllowed;
#endif
    return flags;
}

// The permission signal of Qt 6.4; 6.8 replaced it by QWebEnginePermission and deprecated it.
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
#define ORVEX_QT_PERMISSIONS_BEGIN QT_WARNING_PUSH QT_WARNING_DISABLE_DEPRECATED
#define ORVEX_QT_PERMISSIONS_END QT_WARNING_POP
#else
#define ORVEX_QT_PERMISSIONS_BEGIN
#define ORVEX_QT_PERMISSIONS_END
#endif

}  // namespace orvex::shell::detail::qt
