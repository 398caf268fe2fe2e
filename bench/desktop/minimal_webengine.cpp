// The smallest Qt WebEngine program the desktop figures are compared with: one frameless
// 1200 x 800 window whose web view shows an empty page in one flat colour (so a screenshot can
// tell when it is drawn). Closing the window ends it.

#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QApplication>

int main(int argc, char** argv) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    QWebEngineView view;
    view.setWindowTitle("minimal-webengine");
    view.setWindowFlag(Qt::FramelessWindowHint, true);
    view.resize(1200, 800);
    view.setHtml(
        "<!doctype html><html><head><meta charset=\"utf-8\"></head>"
        "<body style=\"margin:0;background:#3a5f8c\"></body></html>");
    view.show();
    return QApplication::exec();
}
