#pragma once
// The GTK and WebKitGTK versions the backend needs, and small owning pointers for their objects.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "WebKitGTK 2.40 or newer is needed (script message replies, async function calls)"
#endif

namespace orvex::shell::detail {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct ReplyUnref {
    void operator()(WebKitScriptMessageReply* reply) const {
        if (reply) webkit_script_message_reply_unref(reply);
    }
};
using ReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ReplyUnref>;

}  // namespace orvex::shell::detail
