/*
 * Builds one application window around a WebKit web view and turns GTK and WebKit signals into
 * calls of the description's hooks, window events and state reports. The constructor wires
 * everything up, start() shows the window and loads the first page, and from then on static
 * handlers get the object back from their data pointer and update the page, colour or geometry
 * tracker before telling anyone. widgets_ is shared by reference with the native window.
 * on_destroy sets its pointers to null, after which the requests fail with kWindowGone although
 * the object still exists.
 */
#include "gtk/gtk_window.h"

#include <gdk/gdkwayland.h>

#include <memory>
#include <utility>

#include "desktop/context_menu.h"
#include "desktop/download.h"
#include "desktop/page_theme_color.h"
#include "gtk/bridge_service.h"
#include "gtk/gtk_native_window.h"
#include "gtk/gtk_title_bar.h"

namespace nilo::gtk {
namespace {

constexpr std::string_view kWindowGone = "the window has been closed";
// The key under which a GtkWindow carries the address of its GtkShellWindow, for from();
// on_destroy clears it.
constexpr const char* kShellWindowKey = "nilo-shell-window";

GtkShellWindow* self(gpointer data) { return static_cast<GtkShellWindow*>(data); }

void add_script(WebKitUserContentManager* ucm, const std::string& source, const char* world) {
  if (source.empty()) return;
  // Without a world name the script runs among the page's own scripts. A named world is isolated:
  // it shares the document with the page but not its JavaScript globals. Either way it runs in the
  // top frame alone, before the page's own scripts.
  GPtr<WebKitUserScript> script(
      world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(ucm, script.get());
}

desktop::ContextMenuEntry context_menu_entry(WebKitContextMenuItem* item) {
  // Separators are told apart first, because they carry no action and would otherwise end up as
  // Other.
  if (webkit_context_menu_item_is_separator(item)) return desktop::ContextMenuEntry::Separator;
  switch (webkit_context_menu_item_get_stock_action(item)) {
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      return desktop::ContextMenuEntry::History;
    case WEBKIT_CONTEXT_MENU_ACTION_STOP:
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
      return desktop::ContextMenuEntry::Loading;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
      return desktop::ContextMenuEntry::OpensNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return desktop::ContextMenuEntry::Inspector;
    default:
      return desktop::ContextMenuEntry::Other;
  }
}

// Rounds to the nearest whole number but never below 1: 799.5 becomes 800, and 0.4 becomes 1.
int whole(double v) { return v < 1 ? 1 : static_cast<int>(v + 0.5); }

shell::PermissionRequest describe_permission(WebKitPermissionRequest* request) {
  shell::PermissionRequest out;
  using Kind = shell::PermissionRequest::Kind;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // Screen sharing arrives as a user-media request too, so it is ruled out before the microphone
    // and camera are looked at. One request may ask for both of those.
    if (webkit_user_media_permission_is_for_display_device(media)) {
      out.kind = Kind::DisplayCapture;
    } else {
      out.kind = Kind::UserMedia;
      out.microphone = webkit_user_media_permission_is_for_audio_device(media) != FALSE;
      out.camera = webkit_user_media_permission_is_for_video_device(media) != FALSE;
    }
  } else if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) {
    out.kind = Kind::Geolocation;
  } else if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
    out.kind = Kind::Notifications;
  } else if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
    out.kind = Kind::ClipboardRead;
  }
  // A request of a type not tested above keeps the kind that PermissionRequest starts with.
  return out;
}

// A permission request held until it is answered; refused if it never is.
class HeldPermission {
 public:
  explicit HeldPermission(WebKitPermissionRequest* request)
      : request_(GPtr<WebKitPermissionRequest>::share(request)) {}
  ~HeldPermission() { answer(false); }
  HeldPermission(const HeldPermission&) = delete;
  HeldPermission& operator=(const HeldPermission&) = delete;
  // Moving the request out first makes the first answer the one that counts: later calls, and the
  // refusal in the destructor, find nothing left to answer.
  void answer(bool grant) {
    GPtr<WebKitPermissionRequest> request = std::move(request_);
    if (!request) return;
    if (grant) {
      webkit_permission_request_allow(request.get());
    } else {
      webkit_permission_request_deny(request.get());
    }
  }

 private:
  GPtr<WebKitPermissionRequest> request_;
};

}  // namespace

// The order of the steps matters. Scripts and message handlers go into the content manager before
// the web view is created with it, so that the first page already finds them. The title bar is
// installed before the default size is set, because that size is converted with the bar's height.
// The native window comes last, since its web-view part connects to the web view as soon as it is
// constructed.
GtkShellWindow::GtkShellWindow(WindowHost& host, shell::WindowDescription description, WebKitWebContext* context,
                               const WindowScripts& scripts)
    : host_(host), description_(std::move(description)) {
  const std::string world(kBridgeWorld);
  const std::string handler(kBridgeHandler);

  content_manager_ = GPtr<WebKitUserContentManager>(webkit_user_content_manager_new());
  add_script(content_manager_.get(), scripts.bridge_page, nullptr);
  // The bridge has two halves: one among the page's scripts, this one in an isolated world. The
  // reply handler below is registered for that world alone, so a page script cannot post to it
  // directly and has to go through the relay.
  add_script(content_manager_.get(), scripts.bridge_relay, world.c_str());
  for (const auto& s : scripts.services) add_script(content_manager_.get(), s, nullptr);
  for (const auto& s : description_.document_start_scripts) add_script(content_manager_.get(), s, nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_manager_.get(), handler.c_str(),
                                                                         world.c_str());
  // The signal's detail is the handler's name, so messages for other handlers do not reach
  // on_script_message.
  g_signal_connect(content_manager_.get(), ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(on_script_message), this);
  // An empty script switches the fallback off: no handler is registered, and
  // widgets_.page_theme_color stays empty.
  if (!scripts.page_theme_color.empty()) {
    const std::string theme_world(desktop::kThemeColorWorld);
    const std::string theme_handler(desktop::kThemeColorHandler);
    add_script(content_manager_.get(), scripts.page_theme_color, theme_world.c_str());
    webkit_user_content_manager_register_script_message_handler_in_world(content_manager_.get(),
                                                                         theme_handler.c_str(), theme_world.c_str());
    g_signal_connect(content_manager_.get(), ("script-message-received::" + theme_handler).c_str(),
                     G_CALLBACK(on_page_theme_color), this);
  }

  GPtr<WebKitSettings> settings(webkit_settings_new());
  // Microphone and camera for the pages the permission hook lets ask.
  webkit_settings_set_enable_media_stream(settings.get(), TRUE);
  // An empty user agent keeps WebKit's own.
  if (!description_.user_agent.empty()) {
    webkit_settings_set_user_agent(settings.get(), description_.user_agent.c_str());
  }
  // The web context and the content manager can be given to a web view only while it is being
  // constructed, hence g_object_new with properties and no setters afterwards.
  widgets_.web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                       content_manager_.get(), "settings", settings.get(), nullptr));
  g_signal_connect(widgets_.web_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(widgets_.web_view, "create", G_CALLBACK(on_create), this);
  g_signal_connect(widgets_.web_view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(widgets_.web_view, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(widgets_.web_view, "load-failed-with-tls-errors", G_CALLBACK(on_load_failed_tls), this);
  g_signal_connect(widgets_.web_view, "notify::uri", G_CALLBACK(on_uri_changed), this);
  g_signal_connect(widgets_.web_view, "notify::theme-color", G_CALLBACK(on_theme_color), this);
  g_signal_connect(widgets_.web_view, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(widgets_.web_view, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(widgets_.web_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(widgets_.web_view, "grab-notify", G_CALLBACK(on_grab_notify), this);

  // An application window shows the application's menu bar below its title bar.
  widgets_.window = GTK_WINDOW(g_object_new(GTK_TYPE_APPLICATION_WINDOW, nullptr));
  g_object_set_data(G_OBJECT(widgets_.window), kShellWindowKey, this);
  // Set before install_title_bar, which copies the window's title into the header bar at that
  // moment.
  gtk_window_set_title(widgets_.window, description_.title.c_str());
  // Wayland keeps a window's place to the compositor: every position read
  // there is 0,0, which must not be remembered as the window's place.
  if (GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(widgets_.window)))) geometry_.positions_unknown();
  install_title_bar(widgets_.window);
  // Needs the header bar in place: it takes the bar's height off, so a wanted height of 600 with a
  // 40 high bar reaches GTK as 560.
  set_default_inner_size(widgets_.window, whole(description_.inner_size.width), whole(description_.inner_size.height));
  if (description_.min_inner_size) {
    GdkGeometry hints{};
    hints.min_width = whole(description_.min_inner_size->width);
    hints.min_height = whole(description_.min_inner_size->height);
    gtk_window_set_geometry_hints(widgets_.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  widgets_.content_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_hexpand(GTK_WIDGET(widgets_.web_view), TRUE);
  gtk_widget_set_vexpand(GTK_WIDGET(widgets_.web_view), TRUE);
  gtk_box_pack_start(GTK_BOX(widgets_.content_box), GTK_WIDGET(widgets_.web_view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(widgets_.window), widgets_.content_box);
  g_signal_connect(widgets_.content_box, "size-allocate", G_CALLBACK(on_content_allocated), this);

  g_signal_connect(widgets_.window, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(widgets_.window, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(widgets_.window, "notify::scale-factor", G_CALLBACK(on_scale_factor), this);
  g_signal_connect(widgets_.window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(widgets_.window, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(widgets_.window, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(widgets_.window, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(widgets_.window, "show", G_CALLBACK(on_show), this);
  g_signal_connect(widgets_.window, "hide", G_CALLBACK(on_hide), this);
  g_signal_connect(widgets_.window, "map-event", G_CALLBACK(on_map), this);
  // GtkSettings is shared by the windows of a screen and outlives this one. The reference lets
  // disconnect_all take the handlers off again; left connected, they would be called with a dead
  // object.
  settings_ = GPtr<GtkSettings>::share(gtk_widget_get_settings(GTK_WIDGET(widgets_.window)));
  g_signal_connect(settings_.get(), "notify::gtk-theme-name", G_CALLBACK(on_theme_changed), this);
  g_signal_connect(settings_.get(), "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_theme_changed),
                   this);

  // Keeps references to widgets_ and geometry_, so it sees every later change to them, including
  // the null pointers set in on_destroy.
  native_ = std::make_unique<GtkNativeWindow>(widgets_, geometry_);
}

GtkShellWindow::~GtkShellWindow() {
  // Runs on_destroy before returning, so the host still gets window_destroyed from within this
  // destructor, and widgets_.web_view is null by the time the native window goes.
  if (widgets_.window) destroy_quietly();
  // Dropped by hand while widgets_ still exists, because the native view's destructor reads
  // widgets_.web_view.
  native_.reset();
}

// Null for a window that no GtkShellWindow made, and from the start of on_destroy.
GtkShellWindow* GtkShellWindow::from(GtkWindow* window) {
  return static_cast<GtkShellWindow*>(g_object_get_data(G_OBJECT(window), kShellWindowKey));
}

// Call it while the window exists: unlike the requests below, it does not check. With an empty URL
// the window is shown and nothing is loaded.
void GtkShellWindow::start() {
  gtk_widget_show_all(GTK_WIDGET(widgets_.window));
  if (!description_.url.empty()) webkit_web_view_load_uri(widgets_.web_view, description_.url.c_str());
}

// Success means that WebKit has been given the URL, not that the page has loaded; a failing load
// turns up later in on_load_failed or on_load_failed_tls.
Status GtkShellWindow::navigate(const std::string& url) {
  if (!widgets_.window) return fail(std::string(kWindowGone));
  webkit_web_view_load_uri(widgets_.web_view, url.c_str());
  return {};
}

Status GtkShellWindow::evaluate_script(const std::string& script) {
  if (!widgets_.window) return fail(std::string(kWindowGone));
  // The length is passed along, so the script need not end at a null byte. No world is named, so
  // it runs among the page's own scripts, and with no callback its result and any exception it
  // throws are dropped.
  webkit_web_view_evaluate_javascript(widgets_.web_view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  return {};
}

Status GtkShellWindow::unminimize() {
  if (!widgets_.window) return fail(std::string(kWindowGone));
  gtk_window_deiconify(widgets_.window);
  return {};
}

Status GtkShellWindow::show() {
  if (!widgets_.window) return fail(std::string(kWindowGone));
  gtk_widget_show(GTK_WIDGET(widgets_.window));
  return {};
}

Status GtkShellWindow::set_focus() {
  if (!widgets_.window) return fail(std::string(kWindowGone));
  // Presenting also shows a hidden window and brings a minimized one back, so neither needs a call
  // of its own first.
  gtk_window_present(widgets_.window);
  return {};
}

Status GtkShellWindow::close() {
  if (!widgets_.window) return fail(std::string(kWindowGone));
  // Takes the same way as the window's close button: on_delete runs and CloseRequested is told
  // before the window is destroyed.
  gtk_window_close(widgets_.window);
  return {};
}

// The object behind the pointer lives until the destructor, but it is no longer handed out once
// the window is gone.
shell::NativeWindow* GtkShellWindow::native_window() { return widgets_.window ? native_.get() : nullptr; }

// The tracker supplies the geometry and state flags; decoration and colour are read from the live
// window. Once the window is gone those two are no longer filled in from it, which is why
// on_destroy reports before it clears widgets_.
desktop::WindowState GtkShellWindow::current_state() const {
  desktop::WindowState s = geometry_.state();
  if (widgets_.window) {
    s.decorated = gtk_window_get_decorated(widgets_.window) != FALSE;
    if (auto color = title_bar_color(widgets_.window)) {
      s.background = *color;
      s.background->alpha = 1;  // kept as "#rrggbb"
    }
  }
  return s;
}

void GtkShellWindow::wear_until_loaded(const shell::Rgba& color) {
  if (!widgets_.window) return;
  set_title_bar_color(widgets_.window, color);
  // Saved on the first call only. A second call before the page has loaded would otherwise store
  // the worn colour as the view's own, and stop_wearing would put that back.
  if (!view_background_) {
    GdkRGBA own;
    webkit_web_view_get_background_color(widgets_.web_view, &own);
    view_background_ = own;
  }
  // WebKit takes only opaque (or fully transparent) backgrounds.
  const GdkRGBA worn{color.red, color.green, color.blue, 1};
  webkit_web_view_set_background_color(widgets_.web_view, &worn);
}

void GtkShellWindow::stop_wearing() {
  // An empty view_background_ means that nothing is worn, so finished loads after the first change
  // nothing here. The title bar keeps its colour; only the web view's background goes back.
  if (!view_background_ || !widgets_.web_view) return;
  const GdkRGBA own = *view_background_;
  view_background_.reset();
  webkit_web_view_set_background_color(widgets_.web_view, &own);
}

void GtkShellWindow::destroy_quietly() {
  if (!widgets_.window) return;
  // The hooks go before the widget does, so that the emit and report_state calls in on_destroy
  // find nothing to call. The host is still told through window_destroyed.
  event_hook_ = nullptr;
  state_observer_ = nullptr;
  description_.on_navigation = nullptr;
  description_.on_new_window = nullptr;
  description_.on_page_load = nullptr;
  description_.on_permission_request = nullptr;
  description_.on_web_process_end = nullptr;
  gtk_widget_destroy(GTK_WIDGET(widgets_.window));  // runs on_destroy
}

void GtkShellWindow::emit(shell::WindowEvent event) {
  if (event_hook_) {
    auto hook = event_hook_;  // the hook may replace itself
    hook(event);
  }
}

void GtkShellWindow::report_state() {
  if (state_observer_) state_observer_(current_state());
}

// Finds the handlers by their data pointer, so it drops those connected with this object. The
// native view's size-allocate handler carries the view's address and stays. Has to run before
// widgets_ is cleared, since null widgets are skipped.
void GtkShellWindow::disconnect_all() {
  g_signal_handlers_disconnect_by_data(content_manager_.get(), this);
  if (widgets_.web_view) g_signal_handlers_disconnect_by_data(widgets_.web_view, this);
  if (widgets_.window) g_signal_handlers_disconnect_by_data(widgets_.window, this);
  if (widgets_.content_box) g_signal_handlers_disconnect_by_data(widgets_.content_box, this);
  if (settings_) g_signal_handlers_disconnect_by_data(settings_.get(), this);
}

// --- web view ---------------------------------------------------------------

gboolean GtkShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data) {
  auto* w = self(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: WebKit's own handling
  }
  // The cast holds because the two types let through above are the ones that come with a
  // navigation decision.
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string url = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    // The hook is copied before the call, so it stays alive even if it leads to destroy_quietly,
    // which empties the description's hooks. The other hooks are called in the same way.
    if (auto hook = w->description_.on_new_window) hook(url);
    return TRUE;
  }
  // Without a hook every navigation is allowed. A refused one is normally dropped, but a clicked
  // link whose URL saves_refused_link accepts becomes a download; a refused navigation of another
  // kind, such as a form submission, does not.
  bool allow = true;
  if (auto hook = w->description_.on_navigation) allow = hook(url);
  if (allow) {
    webkit_policy_decision_use(decision);
  } else if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
             desktop::saves_refused_link(url)) {
    webkit_policy_decision_download(decision);  // a file the page made, offered through a link
  } else {
    webkit_policy_decision_ignore(decision);
  }
  // TRUE tells WebKit that the decision has been made here, so its default handling does not run
  // as well.
  return TRUE;
}

// window.open() comes here without a policy decision; no window is ever made.
GtkWidget* GtkShellWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* w = self(data);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A missing URI reaches the hook as an empty string, as in on_decide_policy.
  if (auto hook = w->description_.on_new_window) hook(uri ? uri : "");
  return nullptr;
}

void GtkShellWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* w = self(data);
  const char* uri = webkit_web_view_get_uri(view);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      w->page_.load_started();
      return;
    // Nothing to do: the commit that follows brings the URI the redirects led to.
    case WEBKIT_LOAD_REDIRECTED:
      return;
    case WEBKIT_LOAD_COMMITTED:
      // Both trackers hear of the commit before the hook runs, so a hook that asks about the page
      // gets the new one.
      w->page_.load_committed(uri ? uri : "");
      w->theme_color_.committed();
      if (auto hook = w->description_.on_page_load) hook(shell::PageLoadEvent::Committed, w->page_.url());
      return;
    case WEBKIT_LOAD_FINISHED:
      // A false answer skips everything below, not just the hook: a worn background stays on, and
      // neither the host nor the colour watch hears of the load.
      if (!w->page_.load_finished(uri ? uri : "")) return;
      w->stop_wearing();  // the page has drawn its own background by now
      w->host_.page_finished();
      w->theme_color_.finished(desktop::ThemeColorWatch::Clock::now());
      if (auto hook = w->description_.on_page_load) hook(shell::PageLoadEvent::Finished, w->page_.url());
      return;
  }
}

// A failed load shows no error page: the view keeps what it showed, and the
// failure's FINISHED is not reported as a finished page load.
gboolean GtkShellWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) {
  self(data)->page_.load_failed();
  return TRUE;
}

gboolean GtkShellWindow::on_load_failed_tls(WebKitWebView*, gchar*, GTlsCertificate*, GTlsCertificateFlags,
                                            gpointer data) {
  self(data)->page_.load_failed();
  // TRUE also keeps WebKit from going on to emit load-failed for the same load, so the failure is
  // counted once.
  return TRUE;
}

// Same-document navigations change the URI without a commit; the tracker
// tells them from the targets of pending navigations.
void GtkShellWindow::on_uri_changed(GObject*, GParamSpec*, gpointer data) {
  auto* w = self(data);
  const char* uri = webkit_web_view_get_uri(w->widgets_.web_view);
  // The loading flag is what the tracker has to go by: a URI that changes while nothing loads
  // belongs to the document already shown.
  w->page_.uri_changed(uri ? uri : "", webkit_web_view_is_loading(w->widgets_.web_view) != FALSE);
}

void GtkShellWindow::on_theme_color(GObject*, GParamSpec*, gpointer data) {
  auto* w = self(data);
  // WebKit's own notification and on_page_theme_color both end here. The watch gets the time of
  // the change and decides whether it is told. The event carries no colour; a reader gets it from
  // the native view's theme_color().
  if (w->theme_color_.changed(desktop::ThemeColorWatch::Clock::now())) w->emit(shell::WindowEvent::ThemeColorLoaded);
}

// Page scripts cannot post here: only the top frame's isolated theme-colour
// world has the handler; what the page controls is its meta element, as with
// WebKit's own colour. A change counts like WebKit's own.
void GtkShellWindow::on_page_theme_color(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* w = self(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  GPtr<gchar> text(jsc_value_to_string(value));
  auto colour = desktop::parse_reported_color(text.get());
  auto& held = w->widgets_.page_theme_color;
  // Having no colour counts as a value: empty after empty is the same, while going from a colour
  // to none, or back, is a change. Two colours are the same when all four components match.
  const bool same = colour.has_value() == held.has_value() &&
                    (!colour || (colour->red == held->red && colour->green == held->green &&
                                 colour->blue == held->blue && colour->alpha == held->alpha));
  if (same) return;
  // Stored before the event goes out, so that a hook calling theme_color() reads the new value.
  held = colour;
  on_theme_color(nullptr, nullptr, data);
}

gboolean GtkShellWindow::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  auto* w = self(data);
  // Shared, because the answer callback has to be copyable and HeldPermission is not. When the
  // last copy goes without an answer, the destructor refuses the request, so a hook that drops its
  // callback leaves nothing pending. The hook may also answer long after this handler has
  // returned.
  auto held = std::make_shared<HeldPermission>(request);
  auto hook = w->description_.on_permission_request;
  if (!hook) return TRUE;  // `held` refuses it
  shell::PermissionRequest described = describe_permission(request);
  // Taken from the tracker and not from the view, whose URI may already name the target of a
  // pending navigation.
  described.page_url = w->page_.url();
  hook(described, [held](bool grant) { held->answer(grant); });
  return TRUE;
}

// The menu WebKit built, less what makes no sense in the window
// (context_menu.h); nothing at all when nothing is left.
gboolean GtkShellWindow::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                         gpointer) {
  std::vector<WebKitContextMenuItem*> items;
  std::vector<desktop::ContextMenuEntry> entries;
  // The whole menu is gathered before anything is removed: removing items while walking the list
  // would change it underfoot, and the choice of what to keep is made over all entries together.
  // items, entries and kept share their indexes.
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    items.push_back(item);
    entries.push_back(context_menu_entry(item));
  }
  const std::vector<bool> kept = desktop::context_menu_kept(entries);
  bool any = false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (kept[i]) {
      any = true;
    } else {
      webkit_context_menu_remove(menu, items[i]);
    }
  }
  // FALSE lets WebKit show what is left of the menu; TRUE stops an empty one from popping up.
  return any ? FALSE : TRUE;
}

void GtkShellWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                               gpointer data) {
  auto* w = self(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // ours: the application is ending
  auto hook = w->description_.on_web_process_end;
  // Every reason other than the memory limit is reported as a crash. The window stays open, and
  // nothing is reloaded here; that is left to the hook.
  if (hook) {
    hook(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? shell::WebProcessEnd::ExceededMemoryLimit
                                                             : shell::WebProcessEnd::Crashed);
  }
}

// A pop-up menu (of the menu bar, F10's, the page's context menu) holds a
// grab while it shows. With WebKit's DMA-BUF renderer the redraw that follows
// its closing leaves the area it covered in the window's colour: the web view
// draws nothing there until the page sends a new frame, which a still page
// never does. Drawn again once the grab has ended, the view shows its last
// frame whole.
void GtkShellWindow::on_grab_notify(GtkWidget* view, gboolean was_grabbed, gpointer) {
  // GTK passes FALSE when a grab elsewhere begins to shadow the view and TRUE when that grab has
  // ended, so the redraw comes after the menu closes and not as it opens.
  if (was_grabbed) gtk_widget_queue_draw(view);
}

gboolean GtkShellWindow::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = self(data);
  // The host answers through `reply`. To do so after this handler has returned it needs a
  // reference of its own, since WebKit's lasts only for the call.
  w->host_.handle_bridge_message(*w, value, reply);
  return TRUE;
}

// --- window -----------------------------------------------------------------

gboolean GtkShellWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* w = self(data);
  int x = 0, y = 0;
  gtk_window_get_position(w->widgets_.window, &x, &y);
  auto change = w->geometry_.configured({x, y, event->width, event->height});
  // Comes before the report, so that the state reported already includes this reading. The order
  // also lets the tracker compare the event with the previous geometry first, which is where
  // `change` comes from.
  w->refresh_normal_geometry();
  if (change.moved || change.resized) w->report_state();
  // Moved is told at once, while a change of size is only reported as state here; its event waits
  // for on_content_allocated.
  if (change.moved) w->emit(shell::WindowEvent::Moved);
  return FALSE;
}

// Resized is told once GTK has laid the window out at its new size (a
// configure event comes before that), so that a hook reading the layout sees
// the new one; entering or leaving full screen moves the content too.
void GtkShellWindow::on_content_allocated(GtkWidget*, GdkRectangle* a, gpointer data) {
  auto* w = self(data);
  // GTK may allocate the box again without any change, and such repeats are dropped. The position
  // is compared as well as the size: a box going from y 40 to y 0 as the title bar disappears
  // counts as a change.
  if (a->x == w->content_.x && a->y == w->content_.y && a->width == w->content_.width &&
      a->height == w->content_.height) {
    return;
  }
  // Stored before the event, so that a layout set off by the hook is compared with the new
  // rectangle and does not report it twice.
  w->content_ = *a;
  w->emit(shell::WindowEvent::Resized);
}

// Without a window manager a window may be mapped and closed without a single
// configure event, so the geometry is also read at these moments.
void GtkShellWindow::refresh_normal_geometry() {
  if (!widgets_.window) return;
  // On Wayland the configure event of a new state (full screen, maximized)
  // comes before its window-state event; GDK already holds the new state,
  // so the full-screen size is not taken for the normal one.
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(widgets_.window))) {
    const GdkWindowState state = gdk_window_get_state(gdk);
    geometry_.state_changed((state & GDK_WINDOW_STATE_MAXIMIZED) != 0, (state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  }
  desktop::IntRect now;
  gtk_window_get_position(widgets_.window, &now.x, &now.y);
  // The title bar is counted in, to match set_default_inner_size: 560 from GTK with a 40 high bar
  // is read as 600 and would be set again as 560. With GTK's bare size the window would lose the
  // bar's height each time its size was stored and set again.
  InnerSize size = inner_size(widgets_.window);
  now.width = size.width;
  now.height = size.height;
  geometry_.read(gtk_widget_get_mapped(GTK_WIDGET(widgets_.window)) != FALSE, now);
}

gboolean GtkShellWindow::on_map(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = self(data);
  w->refresh_normal_geometry();
  w->report_state();
  return FALSE;
}

gboolean GtkShellWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* w = self(data);
  // new_window_state holds all the flags that now apply, not just the changed ones, so both can be
  // read from any such event.
  w->geometry_.state_changed((event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0,
                             (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  w->report_state();
  return FALSE;
}

void GtkShellWindow::on_theme_changed(GObject*, GParamSpec*, gpointer data) {
  // Two settings lead here, the theme's name and the preference for dark, so a switch that changes
  // both tells ThemeChanged twice.
  self(data)->emit(shell::WindowEvent::ThemeChanged);
}

void GtkShellWindow::on_scale_factor(GObject*, GParamSpec*, gpointer data) {
  self(data)->emit(shell::WindowEvent::ScaleFactorChanged);
}

gboolean GtkShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = self(data);
  // Read here because the window is still in place; once this handler returns, GTK goes on to take
  // it down.
  w->refresh_normal_geometry();
  w->geometry_.close_requested();  // the hide that follows is the close, not a hide
  w->emit(shell::WindowEvent::CloseRequested);
  // The answer is the same whatever the hook did, so CloseRequested announces the close and cannot
  // prevent it.
  return FALSE;  // let it close
}

// The order is what keeps this working. The state is reported while the widgets can still be read,
// and the handlers are disconnected while their pointers are still known. Then the pointers are
// cleared, which turns requests and native views off. The host is told next, and Destroyed goes
// out last, so a hook that asks for the window at that point finds it gone.
void GtkShellWindow::on_destroy(GtkWidget* widget, gpointer data) {
  auto* w = self(data);
  g_object_set_data(G_OBJECT(widget), kShellWindowKey, nullptr);
  w->report_state();
  w->disconnect_all();
  w->widgets_.window = nullptr;
  w->widgets_.content_box = nullptr;
  w->widgets_.web_view = nullptr;
  // From here the label is free and every request answers kWindowGone; the
  // object itself lives until the host retires it from an idle callback.
  w->host_.window_destroyed(*w);
  w->emit(shell::WindowEvent::Destroyed);
}

gboolean GtkShellWindow::on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
  self(data)->emit(shell::WindowEvent::Focused);
  // FALSE, here and in on_focus_out, lets GTK's own focus handling run as well.
  return FALSE;
}

gboolean GtkShellWindow::on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
  self(data)->emit(shell::WindowEvent::Unfocused);
  return FALSE;
}

void GtkShellWindow::on_show(GtkWidget*, gpointer data) {
  auto* w = self(data);
  // The tracker is told before the report, so that the state passed on already counts the window
  // as shown.
  w->geometry_.shown();
  w->report_state();
}

void GtkShellWindow::on_hide(GtkWidget*, gpointer data) {
  auto* w = self(data);
  // The geometry is read before the tracker hears of the hide, and the report comes after both, so
  // it holds the last reading together with the new visibility.
  w->refresh_normal_geometry();
  w->geometry_.hidden();
  w->report_state();
}

}  // namespace nilo::gtk
