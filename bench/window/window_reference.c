// The yardstick for the window's figures: a plain GTK window holding a WebKit view with an empty page, the same
// size as the application's window. It stays open until it is ended. With --no-compositing the view draws the
// way the application's window does: WebKit's hardware-acceleration policy NEVER, set on the view's settings.
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), argc > 1 ? argv[1] : "Window Reference");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    GtkWidget* view = webkit_web_view_new();
    if (argc > 2 && strcmp(argv[2], "--no-compositing") == 0)
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "", NULL);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
