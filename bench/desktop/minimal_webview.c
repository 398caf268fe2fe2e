/* The smallest GTK 3 + WebKitGTK 4.1 program the desktop figures are compared with: one
 * 1200 x 800 window whose web view shows an empty page in one flat colour (so a screenshot can
 * tell when it is drawn). Closing the window ends it. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char EMPTY_PAGE[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"></head>"
    "<body style=\"margin:0;background:#3a5f8c\"></body></html>";

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "minimal-webview");
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), EMPTY_PAGE, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
