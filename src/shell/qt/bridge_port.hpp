#pragma once
// The one object the web channel shows the shell's script world: the page's calls come in
// through it, and answers and channel messages go out through its signal.

#include <QtCore/QObject>
#include <QtCore/QString>
#include <functional>

namespace orvex::shell::detail {

class BridgePort : public QObject {
    Q_OBJECT

  public:
    // origin and document are what the sending document's own script world reports.
    using Hello = std::function<void(const QString& origin, const QString& document)>;
    using Post = std::function<void(const QString& origin, const QString& document,
                                    const QString& envelope)>;

    BridgePort(Hello hello, Post post, QObject* parent = nullptr)
        : QObject(parent), hello_(std::move(hello)), post_(std::move(post)) {}

    // A new document of the main frame is ready to call.
    Q_INVOKABLE void hello(const QString& origin, const QString& document) {
        if (hello_) hello_(origin, document);
    }
    // One command call: the envelope's JSON text.
    Q_INVOKABLE void post(const QString& origin, const QString& document, const QString& envelope) {
        if (post_) post_(origin, document, envelope);
    }

  signals:
    // One JSON frame for the document with that id; every other document ignores it.
    void answer(const QString& document, const QString& frame);

  private:
    Hello hello_;
    Post post_;
};

}  // namespace orvex::shell::detail
