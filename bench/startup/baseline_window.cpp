// The baseline for the start-up benchmark: a bare GTK window of the pill's
// size and role, with no web view, no state and no services.
#include <gtk/gtk.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_role(GTK_WINDOW(w), "pill");
  gtk_window_set_decorated(GTK_WINDOW(w), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(w), 640, 120);
  gtk_widget_show_all(w);
  gtk_main();
  return 0;
}
