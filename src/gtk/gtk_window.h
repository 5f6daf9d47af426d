// A shell window on GTK: a GtkWindow with a client-side title bar (see
// gtk_title_bar.h) whose content box holds one WebKit web view, with the
// window description's hooks attached to the view's and the window's signals,
// and the native-window view the title-bar pass works on. Sizes are inner
// sizes: the whole client area, title bar included.
//
// Lifetime: created and owned by its WindowHost (the app). When the GTK
// window is destroyed the hooks receive WindowEvent::Destroyed, every signal
// handler is disconnected and the host retires the object (deleted from an
// idle callback, so a hook that closed its own window returns into a live
// object).
// Threads: main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/page_url_tracker.h"
#include "desktop/theme_color_watch.h"
#include "shell/shell.h"
#include "desktop/window_geometry.h"
#include "desktop/window_state.h"
#include "gtk/glib_ptr.h"
#include "gtk/gtk_native_window.h"
#include "gtk/window_host.h"

namespace nilo::gtk {

// Scripts every window of the app runs at document start, in this order.
struct WindowScripts {
  std::string bridge_page;              // page world: __NILO_INVOKE__
  std::string bridge_relay;             // isolated bridge world
  std::vector<std::string> services;    // the services' page scripts
  std::string page_theme_color;         // isolated theme-colour world; empty where WebKit reports the colour
};

class GtkShellWindow final : public shell::Window {
 public:
  GtkShellWindow(WindowHost& host, shell::WindowDescription description, WebKitWebContext* context,
                 const WindowScripts& scripts);
  ~GtkShellWindow() override;
  GtkShellWindow(const GtkShellWindow&) = delete;
  GtkShellWindow& operator=(const GtkShellWindow&) = delete;

  const std::string& label() const override { return description_.label; }
  std::string url() const override { return page_.url(); }
  Status navigate(const std::string& url) override;
  Status evaluate_script(const std::string& script) override;
  Status unminimize() override;
  Status show() override;
  Status set_focus() override;
  Status close() override;
  void on_window_event(std::function<void(shell::WindowEvent)> hook) override { event_hook_ = std::move(hook); }
  shell::NativeWindow* native_window() override;

  // Shows the window and loads the description's URL; called once by the app
  // after the window-state service has had its say.
  void start();
  // The last committed top-level URL, followed through same-document changes.
  const std::string& page_url() const { return page_.url(); }
  // The shell window of a GTK window, or null for any other window (dialogs).
  static GtkShellWindow* from(GtkWindow* window);
  GtkWindow* gtk_window() const { return widgets_.window; }
  WebKitWebView* web_view() const { return widgets_.web_view; }
  GtkWidget* content_box() const { return widgets_.content_box; }
  bool destroyed() const { return widgets_.window == nullptr; }

  // The window's state in the window-state file's terms: size and position
  // are those of the last normal (not maximized, not full-screen) geometry.
  // Size, place and state, and the colour the title bar wears now.
  desktop::WindowState current_state() const;
  // Until its first page load finishes the window wears `color`: its title
  // bar, and the web view where no page has drawn yet (WebKit would show
  // white there). Then the web view gets its own background back; the title
  // bar keeps the colour until a page gives it another, as any colour it had.
  void wear_until_loaded(const shell::Rgba& color);
  bool fullscreen() const { return geometry_.fullscreen(); }
  // Told the current state after each change of geometry or state and once
  // more just before the window is destroyed.
  void set_state_observer(std::function<void(const desktop::WindowState&)> observer) {
    state_observer_ = std::move(observer);
  }

  // Drops every hook (the application is ending) and destroys the window.
  void destroy_quietly();

 private:
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer);
  static gboolean on_load_failed_tls(WebKitWebView*, gchar*, GTlsCertificate*, GTlsCertificateFlags, gpointer);
  static void on_uri_changed(GObject*, GParamSpec*, gpointer);
  static void on_theme_color(GObject*, GParamSpec*, gpointer);
  static void on_page_theme_color(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest*, gpointer);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer);
  static void on_grab_notify(GtkWidget*, gboolean, gpointer);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer);
  static void on_content_allocated(GtkWidget*, GdkRectangle*, gpointer);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer);
  static void on_scale_factor(GObject*, GParamSpec*, gpointer);
  static void on_theme_changed(GObject*, GParamSpec*, gpointer);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer);
  static void on_destroy(GtkWidget*, gpointer);
  static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer);
  static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer);
  static void on_show(GtkWidget*, gpointer);
  static void on_hide(GtkWidget*, gpointer);
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer);

  void emit(shell::WindowEvent event);
  void report_state();
  void refresh_normal_geometry();
  void disconnect_all();
  void stop_wearing();

  WindowHost& host_;
  shell::WindowDescription description_;
  std::function<void(shell::WindowEvent)> event_hook_;
  std::function<void(const desktop::WindowState&)> state_observer_;

  ShellWindowWidgets widgets_;  // null once destroyed
  GPtr<WebKitUserContentManager> content_manager_;
  GPtr<GtkSettings> settings_;
  std::unique_ptr<GtkNativeWindow> native_;

  desktop::PageUrlTracker page_;
  desktop::WindowGeometryTracker geometry_;
  desktop::ThemeColorWatch theme_color_;
  GdkRectangle content_{-1, -1, -1, -1};  // the content box as last laid out
  std::optional<GdkRGBA> view_background_;  // the web view's own, while it wears another
};

}  // namespace nilo::gtk
