// The baseline for the rest benchmark: a bare GTK window with one WebKit view
// showing a small page, nothing else.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_role(GTK_WINDOW(w), "pill");
  gtk_window_set_default_size(GTK_WINDOW(w), 640, 120);
  GtkWidget* view = webkit_web_view_new();
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><p>Hello</p>", nullptr);
  gtk_container_add(GTK_CONTAINER(w), view);
  gtk_widget_show_all(w);
  g_signal_connect(w, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_main();
  return 0;
}
