/* A small GTK window with one text entry, for the key and paste tests.
 *   pelimo_keys_test_window OUTPUT [CLASS]
 * Appends to OUTPUT one line per key press ("key <name> <ctrl><shift><alt>")
 * and one per change of the entry ("text <content>"). Control+Z restores the
 * text before the last change, since a GTK 3 entry has no undo of its own.
 * CLASS, when given, becomes the window's WM_CLASS class (to pose as a terminal). */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>

static FILE* out;
static GPtrArray* history;
static gboolean restoring;
static char* current;

static void on_changed(GtkEditable* editable, gpointer data) {
  (void)data;
  const char* text = gtk_entry_get_text(GTK_ENTRY(editable));
  if (!restoring) g_ptr_array_add(history, g_strdup(current));
  g_free(current);
  current = g_strdup(text);
  fprintf(out, "text %s\n", text);
  fflush(out);
}

static gboolean on_key(GtkWidget* widget, GdkEventKey* ev, gpointer entry) {
  (void)widget;
  const char* name = gdk_keyval_name(gdk_keyval_to_lower(ev->keyval));
  fprintf(out, "key %s %d%d%d\n", name ? name : "?", (ev->state & GDK_CONTROL_MASK) != 0,
          (ev->state & GDK_SHIFT_MASK) != 0, (ev->state & GDK_MOD1_MASK) != 0);
  fflush(out);
  if ((ev->state & GDK_CONTROL_MASK) && gdk_keyval_to_lower(ev->keyval) == GDK_KEY_z && history->len > 0) {
    char* previous = g_ptr_array_steal_index(history, history->len - 1);
    restoring = TRUE;
    gtk_entry_set_text(GTK_ENTRY(entry), previous);
    restoring = FALSE;
    g_free(previous);
    return TRUE;
  }
  return FALSE;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  out = fopen(argv[1], "a");
  if (!out) return 2;
  gtk_init(&argc, &argv);
  if (argc > 2) gdk_set_program_class(argv[2]);
  history = g_ptr_array_new_with_free_func(g_free);
  current = g_strdup("");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "pelimo test window");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 80);
  GtkWidget* entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), entry);
  g_signal_connect(entry, "changed", G_CALLBACK(on_changed), NULL);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), entry);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  fprintf(out, "ready\n");
  fflush(out);
  gtk_main();
  return 0;
}
