// The window shell: event loop, windows with an embedded web view, services,
// page bridge and application state. Product code talks only to this
// interface; src/gtk implements it on GTK 3 + WebKitGTK and product unit
// tests use FakeApp (tests/support/fake_shell.h).
//
// Threads: everything here is main-thread only unless a method says "any
// thread". Work from other threads goes through App::run_on_main.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "shell/menu.h"
#include "shell/native_window.h"
#include "util/result.h"

namespace nilo::shell {

class App;

struct Size {
  double width = 0;
  double height = 0;
};

enum class PageLoadEvent { Committed, Finished };

// Why a web view's web process ended under it.
enum class WebProcessEnd {
  Crashed,
  ExceededMemoryLimit,  // the system or WebKit ended it for its memory
};

enum class WindowEvent {
  Resized,
  Moved,
  ScaleFactorChanged,
  CloseRequested,
  Destroyed,
  Focused,
  Unfocused,
  ThemeChanged,
  // The theme colour of the page just loaded reached the web view. WebKit may
  // report it only after the load has finished; later changes by the page's
  // own scripts are not told.
  ThemeColorLoaded,
};

// A page's request for something the web view itself grants or refuses
// (microphone, camera, location, reading the clipboard, …).
struct PermissionRequest {
  enum class Kind { UserMedia, DisplayCapture, Geolocation, Notifications, ClipboardRead, Other };
  Kind kind = Kind::Other;
  bool microphone = false;  // UserMedia only
  bool camera = false;      // UserMedia only
  std::string page_url;     // the window's top-level page when the request came
};
// Grants (true) or refuses the request; call once, on the main thread. A
// request whose answer is dropped uncalled is refused.
using PermissionAnswer = std::function<void(bool grant)>;

// What a window is created with. Hooks are called on the main thread and live
// as long as the window.
struct WindowDescription {
  std::string label;
  std::string url;  // initial content, loaded as an external URL
  std::string title;
  Size inner_size{800, 600};
  std::optional<Size> min_inner_size;
  std::string user_agent;  // empty: the web view's own
  // Run at document start in the top frame of every document, before the page's scripts.
  std::vector<std::string> document_start_scripts;
  // Every navigation action, of every frame. true lets it proceed. URLs the
  // web view hands over are passed as it serialised them.
  std::function<bool(const std::string& url)> on_navigation;
  // Every request of a page to open a window or tab. The shell never creates one.
  std::function<void(const std::string& url)> on_new_window;
  // Committed and finished loads of the top frame. The web view's own error
  // pages (unreachable host, bad certificate) are not reported.
  std::function<void(PageLoadEvent, const std::string& url)> on_page_load;
  // Every permission request of the web view; without it each is refused.
  std::function<void(const PermissionRequest&, PermissionAnswer)> on_permission_request;
  // The web process showing the window's pages ended (the view is blank until
  // something is loaded again). Not called when the application ends it.
  std::function<void(WebProcessEnd)> on_web_process_end;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  // The top-level page's current URL ("" before the first commit).
  virtual std::string url() const = 0;
  virtual Status navigate(const std::string& url) = 0;
  // Fire and forget: the result of the script is not reported.
  virtual Status evaluate_script(const std::string& script) = 0;
  virtual Status unminimize() = 0;
  virtual Status show() = 0;
  virtual Status set_focus() = 0;
  virtual Status close() = 0;
  // Replaces the window-event hook. Called on the main thread.
  virtual void on_window_event(std::function<void(WindowEvent)> hook) = 0;
  // The native window and views the title-bar pass works on; null when the
  // window has no native object (yet).
  virtual NativeWindow* native_window() = 0;
};

// A call of a native command from a page, as the permission check sees it.
struct CommandCall {
  std::string key;  // "plugin:<service>|<command>"
  std::string window_label;
  std::string webview_label;
  std::string page_url;  // the top-level page's current URL
};
using PermissionCheck = std::function<bool(const CommandCall&)>;

// The answer to a page's command; call exactly once, from any thread.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void resolve(const nlohmann::json& value) = 0;
  virtual void reject(const std::string& message) = 0;
};

// A service started by the shell in registration order before the start-up hook.
class Service {
 public:
  virtual ~Service() = default;
  // The name pages use in command keys ("notification" for "plugin:notification|notify").
  virtual std::string_view name() const = 0;
  // Runs on the main thread before the event loop. May end the process through
  // App::exit (the single-instance service does for a second launch); later
  // services then do not start.
  virtual Status start(App& app) { (void)app; return {}; }
  // Runs on the main thread before the display is opened and the web context
  // exists, in registration order, before any start(). May end the process
  // through App::exit (the single-instance service does for a second launch,
  // which therefore needs no display); then nothing else starts.
  virtual Status start_before_display(App& app) { (void)app; return {}; }
  // Script run at document start of every top-level page, or empty.
  virtual std::string page_script() const { return {}; }
  // A command already permitted by the permission check. Main thread.
  virtual void invoke(App& app, const std::string& command, const nlohmann::json& args,
                      std::shared_ptr<Reply> reply);
  // The application is ending (last window gone, quit or restart). Main thread.
  virtual void on_exit(App& app) { (void)app; }
};

// Shared application state, one value per type; the first registration wins.
class StateRegistry {
 public:
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mu_);
    return values_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mu_);
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

// Capabilities some services offer to product code, found with
// App::service<T>() (a service implements the interface alongside Service).

// Hands a URL to the operating system's default handler for its scheme.
// Returns at once; a failure to open is dropped.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual void open_url(const std::string& url) = 0;
};

// Restores a window's saved geometry and state; a window without saved state
// is left as it is.
class WindowStateRestorer {
 public:
  virtual ~WindowStateRestorer() = default;
  virtual Status restore_state(Window& window) = 0;
};

// Deep links: URLs of the product's schemes that the system opens with this
// application (the deep-link service).
class DeepLinks {
 public:
  virtual ~DeepLinks() = default;
  // Main thread. Each batch of URLs that a later launch hands to this
  // instance reaches `listener` on the main thread as a JSON array of URL
  // strings; batches that came before any listener follow soon after this
  // call. Replaces an earlier listener.
  virtual void listen(std::function<void(const std::string& batch)> listener) = 0;
  // The URLs this process was launched with, in order; none is an empty list.
  virtual Result<std::vector<std::string>> launch_urls() = 0;
};

enum class MessageKind { Info, Warning, Error };

struct DialogButtons {
  std::string confirm;  // first button: answers true
  std::string cancel;   // second button: answers false
};

// Message dialogs not attached to any window.
class MessageDialogs {
 public:
  virtual ~MessageDialogs() = default;
  // Any thread; returns at once. The dialog is shown on the main thread. An
  // empty title means the application name. Without buttons the dialog has one
  // button with the system's OK label. `answer` (may be null) is called once,
  // on a thread of its own (never the main thread), with true when the first
  // button was chosen and false for the second or any other way of closing.
  virtual void show_message(std::string title, std::string message, MessageKind kind,
                            std::optional<DialogButtons> buttons,
                            std::function<void(bool confirmed)> answer) = 0;
  // A question about the page of the window labelled `window_label`: as
  // show_message with `buttons` (information kind), `detail` a second
  // paragraph below the message, and the dialog attached to that window
  // (kept above it, modal to it) while it is open.
  virtual void ask_for_window(std::string window_label, std::string title, std::string message, std::string detail,
                              DialogButtons buttons, std::function<void(bool confirmed)> answer) {
    (void)window_label;
    if (!detail.empty()) message += "\n\n" + detail;
    show_message(std::move(title), std::move(message), MessageKind::Info, std::move(buttons), std::move(answer));
  }
};

struct AppInfo {
  std::string name;        // "Nilo AI"
  std::string version;     // semantic-version text
  std::string identifier;  // bundle identifier; names the per-user data folder
};

// The origin the shell serves the embedded pages from: a page there has
// location.origin "nilo://localhost".
inline constexpr std::string_view kAssetOrigin = "nilo://localhost";

// An embedded page served from the asset origin.
struct Asset {
  std::string_view bytes;
  std::string mime_type;
};
using AssetLookup = std::function<std::optional<Asset>(std::string_view path)>;

// The main thread, for threads that may wake after the application has ended
// (detached threads that sleep: they are never joined, so they can outlive
// the App). Shared: a holder keeps the handle, never the App. post() may be
// called from any thread at any time; `fn` runs on the main thread with the
// App while the App exists, and is dropped once the shell has detached it.
class MainThreadHandle : public std::enable_shared_from_this<MainThreadHandle> {
 public:
  explicit MainThreadHandle(App& app) : app_(&app) {}
  void post(std::function<void(App&)> fn);
  // Called by the shell on the main thread before the App goes away.
  void detach();

 private:
  std::mutex mu_;
  App* app_;
};

// The application handle. One per process; outlives every window and service.
class App {
 public:
  virtual ~App() = default;
  virtual const AppInfo& info() const = 0;  // any thread

  virtual Window* window(std::string_view label) = 0;
  virtual Result<Window*> create_window(WindowDescription description) = 0;

  // Any thread: queue fn to run on the main thread's event loop.
  virtual void run_on_main(std::function<void()> fn) = 0;
  // Any thread: the handle for threads that may outlive the App.
  virtual std::shared_ptr<MainThreadHandle> main_thread() = 0;
  // Any thread: run task on the async runtime's worker pool.
  virtual void spawn(std::function<void()> task) = 0;

  // Any thread: end the event loop; the process then ends with `code`.
  virtual void exit(int code) = 0;
  // Any thread: end the event loop, then start the program again from
  // executable_path() with the same arguments but its deep links
  // (AppSpec::deep_link_schemes), which were this launch's alone.
  virtual void restart() = 0;
  // Any thread: the path the program was started from, made absolute when it
  // started (links are not resolved). After an update has replaced the file
  // there, this names the new program.
  virtual std::filesystem::path executable_path() const = 0;

  virtual StateRegistry& state() = 0;  // any thread
  // The registered service of type T, or null.
  template <class T>
  T* service() {
    for (auto* s : services()) {
      if (auto* t = dynamic_cast<T*>(s)) return t;
    }
    return nullptr;
  }
  virtual std::vector<Service*> services() = 0;
  // The application's menu service (menu.h); null for a shell without menus.
  virtual MenuService* menu() { return nullptr; }

  // The per-user data folder named after the bundle identifier (created on demand).
  virtual std::filesystem::path data_dir() const = 0;  // any thread
  // The embedded asset origin, kAssetOrigin.
  virtual std::string asset_origin() const = 0;  // any thread
};

// What the entry point hands the shell: identity, services in start order,
// state, permissions, embedded pages and the start-up hook.
struct AppSpec {
  AppInfo info;
  std::vector<std::unique_ptr<Service>> services;
  AssetLookup assets;
  PermissionCheck permissions;  // null refuses every command
  std::function<Status(App&)> setup;
  std::function<void(StateRegistry&)> register_state;
  // The product's URL schemes: launch arguments of these are deep links
  // (desktop/deep_link.h), which a restart leaves out.
  std::vector<std::string> deep_link_schemes;
};

// The refusal every denied page command receives.
std::string refusal_message(std::string_view key);

}  // namespace nilo::shell
