/*
 * Wraps each task in a one-shot GLib source on the default main context, with callbacks that
 * contain its exceptions and free it afterwards.
 */
#include "gtk/gtk_main_thread.h"

#include <glib.h>

#include <exception>
#include <string>

#include "gtk/glib_ptr.h"
#include "util/log_line.h"

namespace nilo::gtk {
namespace {

gboolean run_posted(gpointer data) {
  try {
    (*static_cast<std::function<void()>*>(data))();
  } catch (const std::exception& e) {
    util::log_line("shell", std::string("main-thread task failed: ") + e.what());
  } catch (...) {
    util::log_line("shell", "main-thread task failed");
  }
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void post_to_main(std::function<void()> fn) {
  if (!fn) return;
  GPtr<GSource> source(g_idle_source_new());
  // Idle sources default to a lower priority; this one puts posted tasks level with ordinary
  // events, ahead of GTK's redraws.
  g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
  g_source_set_callback(source.get(), run_posted, new std::function<void()>(std::move(fn)), delete_posted);
  g_source_attach(source.get(), nullptr);
}

}  // namespace nilo::gtk
