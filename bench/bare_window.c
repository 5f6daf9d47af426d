/* The floor the start-up benchmark compares against: a GTK window whose whole
 * content is a WebKit web view showing one address, with WebKit's defaults and
 * nothing else (no services, no scripts, no bridge). Written in C so the
 * baseline carries no interpreter start-up. Built by bench/startup.sh.
 *
 * usage: bare_window [--sandbox] URL [TITLE]
 * --sandbox puts the web content in WebKit's sandbox, as nilo-ai runs it, so
 * the floor carries the same bubblewrap and D-Bus proxy processes.
 * Ends when the window is closed or on SIGTERM/SIGINT. A failed load or a
 * crashed web process is written to standard error (the benchmark's log) and
 * a crash ends the program, so a broken run shows as one rather than as a
 * timeout. */
#include <stdlib.h>
#include <string.h>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static gboolean on_signal(gpointer data) {
  (void)data;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

static gboolean on_load_failed(WebKitWebView *view, WebKitLoadEvent event, gchar *uri, GError *error,
                               gpointer data) {
  (void)view, (void)event, (void)data;
  g_printerr("bare_window: loading %s failed: %s\n", uri, error->message);
  return FALSE;
}

static gboolean on_load_failed_with_tls_errors(WebKitWebView *view, gchar *uri, GTlsCertificate *certificate,
                                               GTlsCertificateFlags errors, gpointer data) {
  (void)view, (void)certificate, (void)data;
  g_printerr("bare_window: %s: certificate not accepted (GTlsCertificateFlags 0x%x)\n", uri, (unsigned)errors);
  return FALSE;
}

static void on_web_process_terminated(WebKitWebView *view, WebKitWebProcessTerminationReason reason,
                                      gpointer data) {
  (void)view, (void)data;
  g_printerr("bare_window: the web process ended (reason %d)\n", (int)reason);
  exit(3);
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  int sandbox = argc > 1 && strcmp(argv[1], "--sandbox") == 0;
  if (sandbox) argv++, argc--;
  if (argc < 2) {
    g_printerr("usage: bare_window [--sandbox] URL [TITLE]\n");
    return 2;
  }
  /* Before the first web view, which starts the first web process. */
  if (sandbox) webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argc > 2 ? argv[2] : "Bare window");
  /* The application's first-start size, so both draw the same area. */
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  GtkWidget *view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), NULL);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_load_failed_with_tls_errors), NULL);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), NULL);
  g_unix_signal_add(SIGTERM, on_signal, NULL);
  g_unix_signal_add(SIGINT, on_signal, NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
