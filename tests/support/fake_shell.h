// An in-memory shell for product unit tests: records what product code asks
// of windows and services, runs posted work when the test says so.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "shell/login_items.h"
#include "shell/shell.h"

namespace nilo::shell::testing {

class FakeWindow : public Window {
 public:
  explicit FakeWindow(WindowDescription d) : description(std::move(d)), current_url(description.url) {}
  const std::string& label() const override { return description.label; }
  std::string url() const override { return current_url; }
  Status navigate(const std::string& url) override {
    navigations.push_back(url);
    return {};
  }
  Status evaluate_script(const std::string& script) override {
    scripts.push_back(script);
    return {};
  }
  Status unminimize() override { return record("unminimize"); }
  Status show() override { return record("show"); }
  Status set_focus() override { return record("set_focus"); }
  Status close() override { return record("close"); }
  void on_window_event(std::function<void(WindowEvent)> hook) override { event_hook = std::move(hook); }
  NativeWindow* native_window() override { return native; }

  WindowDescription description;
  NativeWindow* native = nullptr;  // none unless a test gives one
  std::string current_url;
  std::vector<std::string> navigations;
  std::vector<std::string> scripts;
  std::vector<std::string> requests;  // unminimize, show, set_focus, close
  std::function<void(WindowEvent)> event_hook;
  bool fail_requests = false;

 private:
  Status record(const char* what) {
    requests.emplace_back(what);
    if (fail_requests) return fail(std::string(what) + " failed");
    return {};
  }
};

class FakeOpener : public Service, public UrlOpener {
 public:
  std::string_view name() const override { return "opener"; }
  void open_url(const std::string& url) override {
    std::lock_guard lock(mu);
    opened.push_back(url);
  }
  std::vector<std::string> opened_urls() {
    std::lock_guard lock(mu);
    return opened;
  }
  std::mutex mu;
  std::vector<std::string> opened;
};

// The menu service's rules (MenuModel) without a screen. An operation named
// in `fail_on` ("<operation> <subject>", e.g. "standard about", "command New
// Chat", "install") fails with "<that text> failed".
class FakeMenuService : public MenuService {
 public:
  FakeMenuService() : MenuService("Nilo AI") {}
  // As the service does when the user chooses the item with this identifier.
  void choose(App& app, const std::string& id) { deliver(app, id); }
  // The installed menu bar, or null.
  const MenuEntry* installed_bar() const { return installed() ? model().find(*installed()) : nullptr; }

  std::set<std::string> fail_on;
  std::vector<std::string> operations;  // every operation asked for, in order
  int presented = 0;                    // menu bars shown
  std::vector<std::pair<MenuItemId, bool>> marks_shown;

 protected:
  Status admit(std::string_view operation, std::string_view subject) override {
    std::string key(operation);
    if (!subject.empty()) key += " " + std::string(subject);
    operations.push_back(key);
    if (fail_on.count(key)) return fail(key + " failed");
    return {};
  }
  Status present(MenuItemId) override {
    ++presented;
    return {};
  }
  Status present_checked(MenuItemId item, bool checked) override {
    marks_shown.emplace_back(item, checked);
    return {};
  }
};

// A deep-link service that answers with fixed launch URLs and keeps the
// listener, for the test to hand it batches.
class FakeDeepLinks : public Service, public DeepLinks {
 public:
  explicit FakeDeepLinks(Result<std::vector<std::string>> urls) : urls_(std::move(urls)) {}
  std::string_view name() const override { return "deep-link"; }
  void listen(std::function<void(const std::string&)> l) override { listener = std::move(l); }
  Result<std::vector<std::string>> launch_urls() override { return urls_; }
  std::function<void(const std::string&)> listener;

 private:
  Result<std::vector<std::string>> urls_;
};

// A login item kept in memory; each operation can be made to fail.
class FakeLoginItems : public Service, public LoginItems {
 public:
  std::string_view name() const override { return "login-item"; }
  Result<bool> is_registered() override {
    ++queries;
    if (fail_query) return fail("query failed");
    return registered;
  }
  Status register_item() override {
    calls.push_back("register");
    if (fail_register) return fail("register failed");
    registered = true;
    return {};
  }
  Status unregister_item() override {
    calls.push_back("unregister");
    if (fail_unregister) return fail("unregister failed");
    registered = false;
    return {};
  }
  bool registered = false;
  bool fail_query = false, fail_register = false, fail_unregister = false;
  int queries = 0;
  std::vector<std::string> calls;
};

// Records every dialog; the test answers them (on its own thread, never the
// main loop's, like the real service).
class FakeDialogs : public Service, public MessageDialogs {
 public:
  struct Shown {
    std::string title, message;
    MessageKind kind;
    std::optional<DialogButtons> buttons;
    std::function<void(bool)> answer;
  };
  std::string_view name() const override { return "dialog"; }
  void show_message(std::string title, std::string message, MessageKind kind, std::optional<DialogButtons> buttons,
                    std::function<void(bool)> answer) override {
    std::lock_guard lock(mu_);
    shown_.push_back({std::move(title), std::move(message), kind, std::move(buttons), std::move(answer)});
  }
  std::vector<Shown> shown() {
    std::lock_guard lock(mu_);
    return shown_;
  }
  // Answers dialog `index` once; false when it does not exist or takes no answer.
  bool answer(std::size_t index, bool confirmed) {
    std::function<void(bool)> fn;
    {
      std::lock_guard lock(mu_);
      if (index >= shown_.size() || !shown_[index].answer) return false;
      fn = std::exchange(shown_[index].answer, nullptr);
    }
    fn(confirmed);
    return true;
  }

 private:
  std::mutex mu_;
  std::vector<Shown> shown_;
};

class FakeApp : public App {
 public:
  FakeApp() : info_{"Nilo AI", "0.2.0", "vid.uzarov.arodude"} {}
  ~FakeApp() override { main_thread_->detach(); }
  const AppInfo& info() const override { return info_; }
  Window* window(std::string_view label) override {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }
  Result<Window*> create_window(WindowDescription d) override {
    if (fail_create) return fail("window creation failed");
    auto label = d.label;
    auto w = std::make_unique<FakeWindow>(std::move(d));
    auto* raw = w.get();
    windows_[label] = std::move(w);
    return static_cast<Window*>(raw);
  }
  FakeWindow* fake_window(std::string_view label) { return static_cast<FakeWindow*>(window(label)); }
  void remove_window(const std::string& label) { windows_.erase(label); }

  void run_on_main(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    posted_.push_back(std::move(fn));
  }
  // Runs posted work on the calling (test) thread; returns how many ran.
  int run_posted() {
    int n = 0;
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mu_);
        if (posted_.empty()) return n;
        fn = std::move(posted_.front());
        posted_.pop_front();
      }
      fn();
      ++n;
    }
  }
  std::shared_ptr<MainThreadHandle> main_thread() override { return main_thread_; }
  void spawn(std::function<void()> task) override { task(); }
  void exit(int code) override { exit_code = code; }
  void restart() override { restarted = true; }
  StateRegistry& state() override { return state_; }
  std::vector<Service*> services() override {
    std::vector<Service*> out;
    for (auto& s : services_) out.push_back(s.get());
    return out;
  }
  template <class T>
  T* add_service(std::unique_ptr<T> s) {
    auto* raw = s.get();
    services_.push_back(std::move(s));
    return raw;
  }
  MenuService* menu() override { return has_menu ? &menu_service : nullptr; }
  std::filesystem::path executable_path() const override { return executable_path_; }
  std::filesystem::path data_dir() const override { return data_dir_; }
  std::string asset_origin() const override { return std::string(kAssetOrigin); }

  bool fail_create = false;
  FakeMenuService menu_service;
  bool has_menu = true;
  std::optional<int> exit_code;
  bool restarted = false;
  std::filesystem::path data_dir_ = "/nonexistent";
  std::filesystem::path executable_path_ = "/opt/Nilo AI.app/Contents/MacOS/nilo-ai";

 private:
  AppInfo info_;
  std::map<std::string, std::unique_ptr<FakeWindow>> windows_;
  std::vector<std::unique_ptr<Service>> services_;
  StateRegistry state_;
  std::mutex mu_;
  std::deque<std::function<void()>> posted_;
  std::shared_ptr<MainThreadHandle> main_thread_ = std::make_shared<MainThreadHandle>(*this);
};

}  // namespace nilo::shell::testing
