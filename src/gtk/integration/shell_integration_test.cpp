// The GTK shell driven for real: each case runs nilo::gtk::run() in a
// forked child (one application per process, as in the product) with a small
// AppSpec whose "test" service reports facts as JSON lines over a pipe. The
// parent collects them with the exit code and standard error, and checks that
// the child's whole process group (WebKit's helpers included) is gone.
//
// Run through run_with_xvfb.sh, which provides the display, a private D-Bus
// session and private HOME/XDG folders.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/time.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "gtk/gtk_shell.h"
#include "gtk/gtk_title_bar.h"
#include "gtk/gtk_window.h"
#include "desktop/window_state.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace nilo::gtk {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kRestartFlag = "--restarted-child";
constexpr const char* kReportFdVariable = "NILO_SHELL_TEST_REPORT_FD";

const char* g_self = nullptr;  // this executable, as started

// --- child side ----------------------------------------------------------------

class Reporter {
 public:
  explicit Reporter(int fd) : fd_(fd) {}
  void operator()(const json& fact) const {
    std::string line = fact.dump() + "\n";
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
      ssize_t n = ::write(fd_, p, left);
      if (n <= 0) return;
      p += n;
      left -= static_cast<size_t>(n);
    }
  }

 private:
  int fd_;
};

class TestService : public shell::Service {
 public:
  TestService(std::string name, Reporter report) : name_(std::move(name)), report_(report) {}
  std::string_view name() const override { return name_; }
  Status start(shell::App& app) override {
    report_({{"started", name_}});
    return on_start ? on_start(app) : Status{};
  }
  std::string page_script() const override { return script; }
  void on_exit(shell::App&) override { report_({{"on_exit", name_}}); }
  void invoke(shell::App& app, const std::string& command, const json& args, std::shared_ptr<shell::Reply> reply) override {
    if (command == "echo") {
      reply->resolve(args);
    } else if (command == "report") {
      report_({{"page", args}});
      reply->resolve(nullptr);
    } else if (command == "exit") {
      reply->resolve(nullptr);
      app.exit(args.value("code", 0));
    } else if (command == "slow") {
      app.spawn([reply] {
        std::this_thread::sleep_for(30ms);
        reply->resolve("from a worker");
      });
    } else if (command == "drop") {
      // The reply goes away unanswered.
    } else if (command == "throw") {
      reply->resolve(args.at("missing"));
    } else if (on_command) {
      on_command(app, command, args, reply);
    } else {
      shell::Service::invoke(app, command, args, std::move(reply));
    }
  }

  std::function<Status(shell::App&)> on_start;
  std::function<void(shell::App&, const std::string&, const json&, std::shared_ptr<shell::Reply>)> on_command;
  std::string script;

 private:
  std::string name_;
  Reporter report_;
};

shell::AssetLookup assets(std::map<std::string, std::pair<std::string, std::string>> files) {
  auto shared = std::make_shared<decltype(files)>(std::move(files));
  return [shared](std::string_view path) -> std::optional<shell::Asset> {
    auto it = shared->find(std::string(path));
    if (it == shared->end()) return std::nullopt;
    return shell::Asset{it->second.first, it->second.second};
  };
}

shell::AppSpec base_spec() {
  shell::AppSpec app_spec;
  app_spec.info = {"Nilo Test", "1.0.0", "test.nilo.shell"};
  return app_spec;
}

// Runs fn on the main loop after `delay`.
void later(std::chrono::milliseconds delay, std::function<void()> fn) {
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs `then` on the main loop once `ready` holds, looking every 20 ms: what
// WebKit and GTK do comes when it comes, later on a busy machine. After
// test::kPatience `then` runs all the same, so that what never came shows up
// as a failed check of what was there instead.
void when(std::function<bool()> ready, std::function<void()> then) {
  struct Wait {
    std::function<bool()> ready;
    std::function<void()> then;
    std::chrono::steady_clock::time_point deadline;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 20,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Wait*>(data);
        if (!w->ready() && std::chrono::steady_clock::now() < w->deadline) return G_SOURCE_CONTINUE;
        w->then();
        return G_SOURCE_REMOVE;
      },
      new Wait{std::move(ready), std::move(then), std::chrono::steady_clock::now() + test::kPatience},
      [](gpointer data) { delete static_cast<Wait*>(data); });
}

json rect_json(const shell::Rect& r) { return {r.x, r.y, r.width, r.height}; }

// --- parent side ---------------------------------------------------------------

struct Outcome {
  int exit_code = -1;
  std::vector<json> facts;
  std::string err;
  double seconds = 0;
  bool group_gone = false;

  std::vector<json> all(const char* key) const {
    std::vector<json> out;
    for (const auto& f : facts) {
      if (f.contains(key)) out.push_back(f[key]);
    }
    return out;
  }
  std::optional<json> first(const char* key) const {
    auto v = all(key);
    if (v.empty()) return std::nullopt;
    return v.front();
  }
};

class TempHome {
 public:
  const fs::path& path() const { return dir_.path(); }
  fs::path data_dir() const { return dir_.path() / "data" / "test.nilo.shell"; }

 private:
  test::TempDir dir_{fs::temp_directory_path(), "nilo-shell-test."};
};

void use_home(const fs::path& home) {
  fs::create_directories(home / "home");
  setenv("HOME", (home / "home").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
}

using SpecBuilder = std::function<shell::AppSpec(Reporter)>;

// Forks; the child runs the shell with the built app_spec and `args` as its
// command line. Collects its reports, stderr and exit code. The test process
// runs no thread of its own, so the child starts with no lock held.
// `watch` sees each fact as it arrives, with the child's pid.
using Watch = std::function<void(const json& fact, pid_t child)>;

Outcome run_app(const TempHome& home, const SpecBuilder& build, std::vector<std::string> args = {},
                const Watch& watch = {}, std::chrono::seconds timeout = 90s) {
  int facts[2], err[2];
  if (pipe(facts) != 0 || pipe(err) != 0) return {};
  auto started = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close(facts[0]);
    close(err[0]);
    dup2(err[1], STDERR_FILENO);
    close(err[1]);
    use_home(home.path());
    setenv(kReportFdVariable, std::to_string(facts[1]).c_str(), 1);
    shell::AppSpec app_spec = build(Reporter(facts[1]));
    args.insert(args.begin(), g_self);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int code = run(std::move(app_spec), static_cast<int>(args.size()), argv.data());
    std::fflush(nullptr);
    _exit(code);
  }
  setpgid(pid, pid);
  close(facts[1]);
  close(err[1]);

  Outcome out;
  std::string fact_text;
  pollfd fds[2] = {{facts[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = 2;
  auto deadline = started + timeout;
  while (open_fds > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
        continue;
      }
      (i == 0 ? fact_text : out.err).append(buf, static_cast<size_t>(n));
      for (size_t nl; i == 0 && (nl = fact_text.find('\n')) != std::string::npos;) {
        out.facts.push_back(json::parse(fact_text.substr(0, nl), nullptr, false));
        fact_text.erase(0, nl + 1);
        if (watch) watch(out.facts.back(), pid);
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  // Every helper process may hold the pipes open, so EOF alone says little.
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      out.err += "\n[test] killed after the timeout\n";
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  out.group_gone = test::wait_until([pid] { return kill(-pid, 0) != 0 && errno == ESRCH; });
  if (!out.group_gone) kill(-pid, SIGKILL);
  if (std::getenv("NILO_SHELL_TEST_VERBOSE")) std::fputs(out.err.c_str(), stderr);
  return out;
}

// --- the page of the bridge case ----------------------------------------------------

constexpr const char* kBridgePage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><meta name="theme-color" content="#0e0e10">
<script>
(async () => {
  const r = {};
  r.order = window.__order;
  r.userAgent = navigator.userAgent;
  r.origin = location.origin;
  const d = Object.getOwnPropertyDescriptor(window, '__NILO_INVOKE__');
  r.descriptor = d ? { writable: d.writable, configurable: d.configurable, enumerable: d.enumerable,
                       frozen: Object.isFrozen(d.value) } : null;
  window.__NILO_INVOKE__ = null;
  r.survivesAssignment = typeof window.__NILO_INVOKE__ === 'function';
  r.early = await window.__early;
  try { r.refused = 'resolved: ' + await __NILO_INVOKE__('plugin:dialog|confirm', { message: 'x' }); }
  catch (e) { r.refused = e; }
  try { await __NILO_INVOKE__('plugin:test|denied'); r.denied = 'resolved'; } catch (e) { r.denied = e; }
  r.echo = await __NILO_INVOKE__('plugin:test|echo', { a: [1, 'two', null], b: { c: true }, s: 'é→…' });
  r.noArgs = await __NILO_INVOKE__('plugin:test|echo');
  r.worker = await __NILO_INVOKE__('plugin:test|slow');
  try { await __NILO_INVOKE__('plugin:test|drop'); r.dropped = 'resolved'; } catch (e) { r.dropped = e; }
  try { await __NILO_INVOKE__('plugin:test|throw'); r.thrown = 'resolved'; } catch (e) { r.thrown = typeof e; }
  try { await __NILO_INVOKE__('plugin:nosuch|x'); r.unknown = 'resolved'; } catch (e) { r.unknown = e; }
  try { await __NILO_INVOKE__('plugin:test|echo', { n: 1n }); r.unserialisable = 'resolved'; }
  catch (e) { r.unserialisable = typeof e; }
  const many = await Promise.all([1, 2, 3, 4, 5].map(i => __NILO_INVOKE__('plugin:test|echo', i)));
  r.concurrent = many;
  const t0 = performance.now();
  for (let i = 0; i < 100; i++) await __NILO_INVOKE__('plugin:test|echo', i);
  r.roundTripMs = (performance.now() - t0) / 100;
  r.data = await (await fetch('/data.json')).json();
  r.missing = await fetch('/missing.txt').then(() => 'loaded', () => 'failed');
  const frame = document.createElement('iframe');
  frame.srcdoc = '<p>inner</p>';
  await new Promise(resolve => { frame.onload = resolve; document.body.appendChild(frame); });
  r.frameHasInvoke = typeof frame.contentWindow.__NILO_INVOKE__;
  r.frameHasRelay = !!(frame.contentWindow.webkit && frame.contentWindow.webkit.messageHandlers &&
                       frame.contentWindow.webkit.messageHandlers.nilo);
  r.pageHasRelay = !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.nilo);
  await __NILO_INVOKE__('plugin:test|report', r);
  if (document.readyState !== 'complete') await new Promise(resolve => addEventListener('load', resolve));
  // The shell hears of the finished load and of a new URL a little after the
  // page knows them: each step waits until the shell's view has caught up.
  const shellSees = async (check) => {
    for (const giveUp = Date.now() + 30000; Date.now() < giveUp;) {
      if (check(await __NILO_INVOKE__('plugin:test|state'))) return;
      await new Promise(resolve => setTimeout(resolve, 20));
    }
  };
  await shellSees(s => s.finished);
  history.pushState(null, '', '/moved?q=1#frag');  // same document, new URL
  await shellSees(s => s.url === location.href);
  await __NILO_INVOKE__('plugin:test|native');
})();
</script></head><body><p>bridge</p></body></html>
)HTML";

TEST(GtkShell, ScriptsBridgeAssetsAndHooks) {
  TempHome home;
  auto outcome = run_app(home, [](Reporter report) {
    shell::AppSpec app_spec = base_spec();
    auto test = std::make_unique<TestService>("test", report);
    test->script =
        "window.__order = (window.__order || []).concat('service');"
        "window.__early = window.__NILO_INVOKE__('plugin:test|echo', 'early').catch(e => 'rejected: ' + e);";
    auto finished = std::make_shared<bool>(false);
    auto new_window = std::make_shared<bool>(false);
    test->on_command = [report, finished, new_window](shell::App& app, const std::string& command, const json&,
                                                      std::shared_ptr<shell::Reply> reply) {
      if (command == "state") {
        return reply->resolve({{"finished", *finished}, {"url", app.window("main")->url()}});
      }
      if (command != "native") return reply->reject("unexpected");
      reply->resolve(nullptr);
      auto* w = app.window("main");
      shell::NativeWindow* native = w ? w->native_window() : nullptr;
      if (!native) return report({{"native", "missing"}});
      report({{"url_in_native", w->url()}});
      shell::Rect bounds = native->content_bounds();
      shell::Rect layout = native->content_layout_rect();
      auto views = native->subviews();
      json facts = {{"bounds", rect_json(bounds)},
                    {"layout", rect_json(layout)},
                    {"views", views.size()},
                    {"mask", native->style_mask()},
                    {"separate", native->separate_title_bar_frame().has_value()}};
      if (views.size() == 1) {
        facts["view_frame"] = rect_json(views[0]->frame());
        facts["has_theme"] = views[0]->has_theme_color();
        views[0]->set_frame({layout.x, layout.y, layout.width, layout.height - 32});
      }
      native->set_background_color({14 / 255.0, 14 / 255.0, 16 / 255.0, 1});
      // The theme colour comes with the page's first rendering, which can be
      // seconds late on a busy machine.
      auto view = [&app]() -> shell::NativeView* {
        auto* w = app.window("main");
        auto* native = w ? w->native_window() : nullptr;
        return native && native->subviews().size() == 1 ? native->subviews()[0] : nullptr;
      };
      when([view] { return view() && view()->theme_color(); }, [&app, report, facts, view, new_window]() mutable {
        if (auto* v = view()) {
          facts["view_frame_after"] = rect_json(v->frame());
          if (auto c = v->theme_color()) {
            facts["theme"] = {std::lround(c->red * 255), std::lround(c->green * 255), std::lround(c->blue * 255)};
          }
        }
        report({{"native", facts}});
        // A page's window.open never makes a window; the hook hears of it.
        (void)app.window("main")->evaluate_script("window.open('https://popup.example/x?y=1')");
        when([new_window] { return *new_window; }, [&app] { app.exit(7); });
      });
    };
    app_spec.services.push_back(std::move(test));
    app_spec.assets = assets({{"/index.html", {kBridgePage, "text/html"}},
                          {"/data.json", {R"({"served": true})", "application/json"}}});
    app_spec.permissions = [report](const shell::CommandCall& call) {
      report({{"call", {{"key", call.key}, {"window", call.window_label}, {"webview", call.webview_label},
                        {"url", call.page_url}}}});
      return (call.key.rfind("plugin:test|", 0) == 0 && call.key != "plugin:test|denied") ||
             call.key == "plugin:nosuch|x";
    };
    app_spec.setup = [report, finished, new_window](shell::App& app) -> Status {
      shell::WindowDescription d;
      d.label = "main";
      d.title = "Shell test";
      d.url = app.asset_origin() + "/index.html";
      d.inner_size = {900, 700};
      d.min_inner_size = shell::Size{400, 300};
      d.user_agent = "NiloShellTest/1.0 (test)";
      d.document_start_scripts = {"window.__order = (window.__order || []).concat('window');"};
      d.on_navigation = [report](const std::string& url) {
        report({{"navigation", url}});
        return true;
      };
      d.on_new_window = [report, new_window](const std::string& url) {
        report({{"new_window", url}});
        *new_window = true;
      };
      d.on_page_load = [report, finished](shell::PageLoadEvent e, const std::string& url) {
        report({{"load", {{"event", e == shell::PageLoadEvent::Committed ? "committed" : "finished"}, {"url", url}}}});
        if (e == shell::PageLoadEvent::Finished) *finished = true;
      };
      auto w = app.create_window(std::move(d));
      if (!w) return fail(w.error().message);
      report({{"data_dir", app.data_dir().string()}, {"asset_origin", app.asset_origin()}});
      return {};
    };
    return app_spec;
  });
  SCOPED_TRACE(outcome.err);
  std::printf("[figure] bridge case: %.2f s from fork to exit\n", outcome.seconds);
  EXPECT_EQ(outcome.exit_code, 7);
  EXPECT_TRUE(outcome.group_gone) << "processes left behind";

  auto page = outcome.first("page");
  ASSERT_TRUE(page) << "the page did not report";
  const json& r = *page;
  EXPECT_EQ(r["order"], json::parse(R"(["service","window"])"));
  EXPECT_EQ(r["userAgent"], "NiloShellTest/1.0 (test)");
  EXPECT_EQ(r["origin"], "nilo://localhost");
  EXPECT_EQ(r["descriptor"], json::parse(R"({"writable":false,"configurable":false,"enumerable":false,"frozen":true})"));
  EXPECT_EQ(r["survivesAssignment"], true);
  EXPECT_EQ(r["early"], "early");
  EXPECT_EQ(r["refused"], "Command plugin:dialog|confirm not allowed by ACL");
  EXPECT_EQ(r["denied"], "Command plugin:test|denied not allowed by ACL");
  EXPECT_EQ(r["echo"], json::parse(R"({"a":[1,"two",null],"b":{"c":true},"s":"é→…"})"));
  EXPECT_EQ(r["noArgs"], json::object());
  EXPECT_EQ(r["worker"], "from a worker");
  EXPECT_EQ(r["dropped"], "the command gave no answer");
  EXPECT_EQ(r["thrown"], "string");
  EXPECT_EQ(r["unknown"], "command plugin:nosuch|x not found");
  EXPECT_EQ(r["unserialisable"], "string");
  EXPECT_EQ(r["concurrent"], json::parse("[1,2,3,4,5]"));
  std::printf("[figure] bridge round trip: %.3f ms per call (100 sequential calls)\n", r.value("roundTripMs", -1.0));
  EXPECT_EQ(r["data"], json::parse(R"({"served":true})"));
  EXPECT_EQ(r["missing"], "failed");
  EXPECT_EQ(r["frameHasInvoke"], "undefined");
  EXPECT_EQ(r["frameHasRelay"], false);
  EXPECT_EQ(r["pageHasRelay"], false);

  // The permission check saw each call with the window and the page. The
  // page's questions about the shell's state straddle its same-document
  // navigation; every other call came before it.
  auto calls = outcome.all("call");
  ASSERT_GE(calls.size(), 2u);
  for (const auto& c : calls) {
    EXPECT_EQ(c["window"], "main");
    EXPECT_EQ(c["webview"], "main");
  }
  for (size_t i = 0; i + 1 < calls.size(); ++i) {
    if (calls[i]["key"] != "plugin:test|state") EXPECT_EQ(calls[i]["url"], "nilo://localhost/index.html") << i;
  }
  // The last call came after a same-document navigation.
  EXPECT_EQ(calls.back()["key"], "plugin:test|native");
  EXPECT_EQ(calls.back()["url"], "nilo://localhost/moved?q=1#frag");
  EXPECT_EQ(outcome.first("url_in_native"), json("nilo://localhost/moved?q=1#frag"));

  // Hooks: the navigation, its commit and finish; no window for window.open.
  auto navigations = outcome.all("navigation");
  ASSERT_FALSE(navigations.empty());
  EXPECT_EQ(navigations.front(), "nilo://localhost/index.html");
  auto loads = outcome.all("load");
  ASSERT_GE(loads.size(), 2u);
  EXPECT_EQ(loads[0], json::parse(R"({"event":"committed","url":"nilo://localhost/index.html"})"));
  EXPECT_EQ(loads[1], json::parse(R"({"event":"finished","url":"nilo://localhost/index.html"})"));
  EXPECT_EQ(outcome.all("new_window"), std::vector<json>{"https://popup.example/x?y=1"});

  // The native view: the client area 900 × 700 at (0, 0), title bar
  // included; one web view filling the part below the bar, then placed below
  // a further 32 pt strip; the page's theme colour.
  auto native = outcome.first("native");
  ASSERT_TRUE(native && native->is_object()) << (native ? native->dump() : "none");
  EXPECT_EQ((*native)["bounds"], json::parse("[0,0,900,700]"));
  const double bar = 700 - (*native)["layout"][3].get<double>();
  EXPECT_GT(bar, 0);
  EXPECT_LE(bar, 120);
  EXPECT_EQ((*native)["layout"], json::array({0, 0, 900, 700 - bar}));
  EXPECT_EQ((*native)["views"], 1);
  EXPECT_EQ((*native)["mask"], 0);
  EXPECT_EQ((*native)["separate"], false);
  EXPECT_EQ((*native)["view_frame"], json::array({0, 0, 900, 700 - bar}));
  EXPECT_EQ((*native)["view_frame_after"], json::array({0, 0, 900, 700 - bar - 32}));
  EXPECT_EQ((*native)["has_theme"], true);
  EXPECT_EQ((*native)["theme"], json::parse("[14,14,16]"));

  // Services: started, ended in order; the data folder is named after the identifier.
  EXPECT_EQ(outcome.all("started"), std::vector<json>{"test"});
  EXPECT_EQ(outcome.all("on_exit"), std::vector<json>{"test"});
  EXPECT_EQ(outcome.first("data_dir"), json((home.path() / "data" / "test.nilo.shell").string()));
  EXPECT_EQ(outcome.first("asset_origin"), json("nilo://localhost"));
}

// --- the bridge's key -------------------------------------------------------------------

// Settling a promise with an object looks up its `then`, so a page that puts a
// getter on Object.prototype runs code whenever the bridge resolves a call
// with an object. Had it run while the reply event was being dispatched, it
// could read that event (window.event), whose type carries the channel's key,
// and then answer its own calls, refused ones included.
constexpr const char* kKeyThiefPage = R"HTML(<!doctype html><script>
(async () => {
  const r = {};
  let key = null;
  Object.defineProperty(Object.prototype, 'then', { configurable: true, get() {
    const e = window.event;
    if (key === null && e && typeof e.type === 'string' && e.type.indexOf('nilo-bridge-') === 0) {
      key = e.type.slice(e.type.lastIndexOf('-') + 1);
    }
    return undefined;
  } });
  r.echo = await __NILO_INVOKE__('plugin:test|echo', { a: 1 });
  r.array = await __NILO_INVOKE__('plugin:test|echo', [1, 2]);
  delete Object.prototype.then;
  r.keySeen = key !== null;
  const denied = __NILO_INVOKE__('plugin:test|denied');
  if (key !== null) {
    for (let id = 1; id < 20; id++) {
      dispatchEvent(new CustomEvent('nilo-bridge-response-' + key,
                                    { detail: JSON.stringify({ id: id, ok: true, value: 'forged' }) }));
    }
  }
  try { r.denied = 'resolved: ' + await denied; } catch (e) { r.denied = e; }
  await __NILO_INVOKE__('plugin:test|report', r);
  await __NILO_INVOKE__('plugin:test|exit', { code: 6 });
})();
</script>)HTML";

TEST(GtkShell, PageCannotReadTheBridgeKeyWhileAReplySettles) {
  TempHome home;
  auto outcome = run_app(home, [](Reporter report) {
    shell::AppSpec app_spec = base_spec();
    app_spec.services.push_back(std::make_unique<TestService>("test", report));
    app_spec.assets = assets({{"/index.html", {kKeyThiefPage, "text/html"}}});
    app_spec.permissions = [](const shell::CommandCall& call) {
      return call.key.rfind("plugin:test|", 0) == 0 && call.key != "plugin:test|denied";
    };
    app_spec.setup = [](shell::App& app) -> Status {
      shell::WindowDescription d;
      d.label = "main";
      d.url = app.asset_origin() + "/index.html";
      if (auto w = app.create_window(std::move(d)); !w) return fail(w.error().message);
      return {};
    };
    return app_spec;
  });
  SCOPED_TRACE(outcome.err);
  EXPECT_EQ(outcome.exit_code, 6);
  EXPECT_TRUE(outcome.group_gone) << "processes left behind";
  auto page = outcome.first("page");
  ASSERT_TRUE(page) << "the page did not report";
  EXPECT_EQ((*page)["echo"], json::parse(R"({"a":1})"));
  EXPECT_EQ((*page)["array"], json::parse("[1,2]"));
  EXPECT_EQ((*page)["keySeen"], false);
  EXPECT_EQ((*page)["denied"], "Command plugin:test|denied not allowed by ACL");
}

// --- title bar ------------------------------------------------------------------------

constexpr const char* kTitleBarPage = R"HTML(<!doctype html><html><head>
<meta name="theme-color" content="#3366cc"><style>html, body { margin: 0; }</style>
<script>
const size = (why) => __NILO_INVOKE__('plugin:test|size', { why: why, w: innerWidth, h: innerHeight });
addEventListener('load', () => size('load'));
addEventListener('resize', () => size('resize'));
</script></head><body><p>title bar</p></body></html>
)HTML";

json css_colour(GtkWidget* widget, const char* property) {
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  GdkRGBA* c = nullptr;
  gtk_style_context_get(style, gtk_style_context_get_state(style), property, &c, nullptr);
  json out = c ? json{std::lround(c->red * 255), std::lround(c->green * 255), std::lround(c->blue * 255)} : json();
  if (c) gdk_rgba_free(c);
  return out;
}

// The window's client area is its inner size with the header bar in it; the
// native view reads a frame back as soon as it is set, writes margins only
// when they change, keeps the view in its slot through a resize, and reports
// the resize only once the new layout is there. The window's colour reaches
// the header bar with readable text.
TEST(GtkShell, TitleBarAndNativeViewFollowTheLayout) {
  TempHome home;
  auto outcome = run_app(home, [](Reporter report) {
    shell::AppSpec app_spec = base_spec();
    app_spec.assets = assets({{"/index.html", {kTitleBarPage, "text/html"}}});
    auto test = std::make_unique<TestService>("test", report);
    auto writes = std::make_shared<int>(0);
    // The page tells each new size of its viewport; WebKit dispatches the
    // resize event with its next rendering, which can take a while on a busy
    // machine, so each step waits for the size it expects.
    struct Awaited {
      json size;
      std::function<void()> then;
    };
    auto awaited = std::make_shared<Awaited>();
    auto await_size = [awaited](int w, int h, std::function<void()> then) {
      awaited->size = {{"why", "resize"}, {"w", w}, {"h", h}};
      awaited->then = std::move(then);
    };
    test->on_command = [report, writes, awaited, await_size](shell::App& app, const std::string&, const json& args,
                                                             std::shared_ptr<shell::Reply> reply) {
      reply->resolve(nullptr);
      report({{"size", args}});
      if (args["why"] == "resize" && awaited->then && args == awaited->size) {
        auto then = std::move(awaited->then);
        awaited->then = nullptr;
        then();
      }
      if (args["why"] != "load") return;
      later(2 * test::kPatience, [&app] { app.exit(3); });  // a step that never came
      auto* w = dynamic_cast<GtkShellWindow*>(app.window("main"));
      shell::NativeWindow* native = w->native_window();
      shell::NativeView* view = native->subviews().at(0);
      for (const char* margin : {"notify::margin-top", "notify::margin-bottom", "notify::margin-start",
                                 "notify::margin-end"}) {
        g_signal_connect(w->web_view(), margin,
                         G_CALLBACK(+[](GObject*, GParamSpec*, gpointer n) { ++*static_cast<int*>(n); }),
                         writes.get());
      }
      GtkWindow* gw = w->gtk_window();
      GtkWidget* bar = gtk_window_get_titlebar(gw);
      int gtk_width = 0, gtk_height = 0;
      gtk_window_get_size(gw, &gtk_width, &gtk_height);
      const shell::Rect layout = native->content_layout_rect();
      report({{"first", {{"bounds", rect_json(native->content_bounds())},
                         {"layout", rect_json(layout)},
                         {"frame", rect_json(view->frame())},
                         {"separate", native->separate_title_bar_frame().has_value()},
                         {"inner", {inner_size(gw).width, inner_size(gw).height}},
                         {"gtk_size", {gtk_width, gtk_height}},
                         {"bar_height", title_bar_height(gw)},
                         {"measured", measured_title_bar_height(gw).value_or(-1)},
                         {"header_bar", bar && GTK_IS_HEADER_BAR(bar)},
                         {"title", bar && GTK_IS_HEADER_BAR(bar) ? gtk_header_bar_get_title(GTK_HEADER_BAR(bar)) : ""},
                         {"buttons", bar && GTK_IS_HEADER_BAR(bar) &&
                                         gtk_header_bar_get_show_close_button(GTK_HEADER_BAR(bar))}}}});

      view->set_frame(view->frame());
      const int unchanged = *writes;
      const shell::Rect strip{layout.x, layout.y, layout.width, layout.height - 32};
      view->set_frame(strip);
      const shell::Rect at_once = view->frame();
      const int after_set = *writes;
      view->set_frame(strip);
      report({{"set", {{"unchanged", unchanged}, {"after_set", after_set}, {"again", *writes},
                       {"at_once", rect_json(at_once)}}}});

      w->on_window_event([report, &app](shell::WindowEvent e) {
        if (e != shell::WindowEvent::Resized) return;
        auto* native = app.window("main")->native_window();
        report({{"resized", {{"bounds", rect_json(native->content_bounds())},
                             {"layout", rect_json(native->content_layout_rect())},
                             {"frame", rect_json(native->subviews().at(0)->frame())}}}});
      });
      const int page_height = int(layout.height);
      await_size(900, page_height - 32, [&app, report, writes, await_size, page_height] {
        auto* w = dynamic_cast<GtkShellWindow*>(app.window("main"));
        shell::NativeView* view = w->native_window()->subviews().at(0);
        report({{"settled", {{"frame", rect_json(view->frame())}, {"writes", *writes}}}});
        view->set_frame(w->native_window()->content_layout_rect());
        await_size(900, page_height, [&app, report, writes, await_size, page_height] {
          auto* w = dynamic_cast<GtkShellWindow*>(app.window("main"));
          report({{"before_resize", *writes}});
          resize_inner(w->gtk_window(), 800, 600);
          await_size(800, page_height - 100, [&app, report, writes] {
            auto* w = dynamic_cast<GtkShellWindow*>(app.window("main"));
            report({{"after_resize", *writes}});
            w->native_window()->set_background_color({14 / 255.0, 14 / 255.0, 16 / 255.0, 1});
            // GTK restyles the bar on its next pass: each look waits for the
            // bar to show the colour just set.
            auto bar_is = [&app](json colour) {
              return [&app, colour] {
                auto* w = dynamic_cast<GtkShellWindow*>(app.window("main"));
                return css_colour(gtk_window_get_titlebar(w->gtk_window()), "background-color") == colour;
              };
            };
            when(bar_is({14, 14, 16}), [&app, report, bar_is] {
              auto* w = dynamic_cast<GtkShellWindow*>(app.window("main"));
              GtkWidget* bar = gtk_window_get_titlebar(w->gtk_window());
              report({{"dark", {{"window", css_colour(GTK_WIDGET(w->gtk_window()), "background-color")},
                                {"bar", css_colour(bar, "background-color")},
                                {"text", css_colour(bar, "color")}}}});
              w->native_window()->set_background_color({0xf5 / 255.0, 0xe6 / 255.0, 0x63 / 255.0, 1});
              when(bar_is({0xf5, 0xe6, 0x63}), [&app, report] {
                auto* w = dynamic_cast<GtkShellWindow*>(app.window("main"));
                GtkWidget* bar = gtk_window_get_titlebar(w->gtk_window());
                report({{"light", {{"bar", css_colour(bar, "background-color")},
                                   {"text", css_colour(bar, "color")}}}});
                app.exit(0);
              });
            });
          });
        });
      });
    };
    app_spec.services.push_back(std::move(test));
    app_spec.permissions = [](const shell::CommandCall& call) { return call.key == "plugin:test|size"; };
    app_spec.setup = [](shell::App& app) -> Status {
      shell::WindowDescription d;
      d.label = "main";
      d.title = "Title bar test";
      d.url = app.asset_origin() + "/index.html";
      d.inner_size = {900, 700};
      d.min_inner_size = shell::Size{400, 300};
      if (auto w = app.create_window(std::move(d)); !w) return fail(w.error().message);
      return {};
    };
    return app_spec;
  });
  SCOPED_TRACE(outcome.err);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_TRUE(outcome.group_gone) << "processes left behind";

  auto first = outcome.first("first");
  ASSERT_TRUE(first) << "the page did not load";
  const json& f = *first;
  const double bar = f["bar_height"].get<double>();
  EXPECT_GT(bar, 0);
  EXPECT_LE(bar, 120);
  EXPECT_EQ(f["measured"].get<double>(), bar);
  EXPECT_EQ(f["header_bar"], true);
  EXPECT_EQ(f["title"], "Title bar test");
  EXPECT_EQ(f["buttons"], true);
  // The inner size is the whole client area; GTK's own size leaves the bar out.
  EXPECT_EQ(f["inner"], json::array({900, 700}));
  EXPECT_EQ(f["gtk_size"], json::array({900, 700 - bar}));
  EXPECT_EQ(f["bounds"], json::array({0, 0, 900, 700}));
  EXPECT_EQ(f["layout"], json::array({0, 0, 900, 700 - bar}));
  EXPECT_EQ(f["frame"], f["layout"]);
  EXPECT_EQ(f["separate"], false);
  auto sizes = outcome.all("size");
  ASSERT_FALSE(sizes.empty());
  SCOPED_TRACE("the page's sizes: " + json(sizes).dump());
  EXPECT_EQ(sizes.front(), json({{"why", "load"}, {"w", 900}, {"h", 700 - bar}}));

  // Set once, read back at once; setting the same frame writes nothing.
  auto set = outcome.first("set");
  ASSERT_TRUE(set);
  EXPECT_EQ((*set)["unchanged"], 0);
  EXPECT_EQ((*set)["after_set"], 1) << "only the top margin changes";
  EXPECT_EQ((*set)["again"], 1);
  EXPECT_EQ((*set)["at_once"], json::array({0, 0, 900, 700 - bar - 32}));
  auto settled = outcome.first("settled");
  ASSERT_TRUE(settled);
  EXPECT_EQ((*settled)["frame"], json::array({0, 0, 900, 700 - bar - 32}));
  EXPECT_EQ((*settled)["writes"], 1);
  EXPECT_NE(std::find(sizes.begin(), sizes.end(), json({{"why", "resize"}, {"w", 900}, {"h", int(700 - bar - 32)}})),
            sizes.end());

  // The resize is told with the new layout in place, and the view kept its
  // slot: a pass then finds nothing to write.
  auto resized = outcome.all("resized");
  ASSERT_FALSE(resized.empty());
  EXPECT_EQ(resized.back()["bounds"], json::array({0, 0, 800, 600}));
  EXPECT_EQ(resized.back()["layout"], json::array({0, 0, 800, 600 - bar}));
  EXPECT_EQ(resized.back()["frame"], resized.back()["layout"]);
  EXPECT_EQ(outcome.first("before_resize"), outcome.first("after_resize"));
  EXPECT_EQ(sizes.back(), json({{"why", "resize"}, {"w", 800}, {"h", int(600 - bar)}}));

  auto dark = outcome.first("dark");
  ASSERT_TRUE(dark);
  EXPECT_EQ((*dark)["window"], json::array({14, 14, 16}));
  EXPECT_EQ((*dark)["bar"], json::array({14, 14, 16}));
  EXPECT_EQ((*dark)["text"], json::array({255, 255, 255}));
  auto light = outcome.first("light");
  ASSERT_TRUE(light);
  EXPECT_EQ((*light)["bar"], json::array({0xf5, 0xe6, 0x63}));
  EXPECT_EQ((*light)["text"], json::array({0, 0, 0}));
}

// --- loads that fail ------------------------------------------------------------------

// A loopback port with nobody listening.
int closed_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

TEST(GtkShell, FailedAndRefusedLoadsAreNotReported) {
  TempHome home;
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
  auto outcome = run_app(home, [unreachable](Reporter report) {
    shell::AppSpec app_spec = base_spec();
    app_spec.assets = assets({{"/index.html", {"<!doctype html><p>ok</p>", "text/html"}}});
    app_spec.setup = [report, unreachable](shell::App& app) -> Status {
      auto reported_finish = std::make_shared<bool>(false);
      shell::WindowDescription d;
      d.label = "main";
      d.url = unreachable;
      d.on_navigation = [](const std::string& url) { return url.find("denied") == std::string::npos; };
      d.on_page_load = [report, &app, reported_finish](shell::PageLoadEvent e, const std::string& url) {
        report({{"load", {{"event", e == shell::PageLoadEvent::Committed ? "committed" : "finished"}, {"url", url}}}});
        if (e != shell::PageLoadEvent::Finished) return;
        *reported_finish = true;
        auto* w = app.window("main");
        report({{"url_after_asset", w->url()}});
        (void)w->navigate(app.asset_origin() + "/denied.html");      // refused by the hook
        (void)w->navigate(app.asset_origin() + "/nothing-here.html");  // not served: 404
        report({{"url_while_pending", w->url()}});
      };
      auto created = app.create_window(std::move(d));
      if (!created) return fail(created.error().message);
      // WebKit's own view of the loads, to know when a failed one is over.
      auto* view = dynamic_cast<GtkShellWindow*>(*created)->web_view();
      // The shell's handler runs first: a FINISHED it did not report is a failure's.
      struct Context {
        shell::App* app;
        Reporter report;
        std::shared_ptr<bool> reported_finish;
        int failures = 0;
      };
      g_signal_connect_data(
          view, "load-changed",
          G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
            auto* c = static_cast<Context*>(data);
            if (event != WEBKIT_LOAD_FINISHED) return;
            auto* w = c->app->window("main");
            if (*c->reported_finish) {
              *c->reported_finish = false;
              return;
            }
            if (++c->failures == 1) {
              c->report({{"url_after_failure", w->url()}});
              (void)w->navigate(c->app->asset_origin() + "/index.html");
            } else {
              c->report({{"url_at_end", w->url()}});
              later(300ms, [w] { (void)w->close(); });  // the last window: the application ends with 0
            }
          }),
          new Context{&app, report, reported_finish}, +[](gpointer data, GClosure*) { delete static_cast<Context*>(data); },
          GConnectFlags(0));
      return {};
    };
    return app_spec;
  });
  SCOPED_TRACE(outcome.err);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_TRUE(outcome.group_gone) << "processes left behind";
  EXPECT_EQ(outcome.first("url_after_failure"), json(""));
  EXPECT_EQ(outcome.first("url_after_asset"), json("nilo://localhost/index.html"));
  EXPECT_EQ(outcome.first("url_while_pending"), json("nilo://localhost/index.html"));
  EXPECT_EQ(outcome.first("url_at_end"), json("nilo://localhost/index.html"));
  // Only the asset page's own commit and finish: no error page, no failure.
  EXPECT_EQ(outcome.all("load"),
            (std::vector<json>{json::parse(R"({"event":"committed","url":"nilo://localhost/index.html"})"),
                               json::parse(R"({"event":"finished","url":"nilo://localhost/index.html"})")}));
}

// --- start-up and ending ------------------------------------------------------------

struct LifecycleCase {
  const char* name;
  std::function<void(shell::AppSpec&, Reporter)> shape;
  int exit_code;
  std::vector<json> started, ended;
  const char* stderr_line;  // expected as a whole line, or null
  bool setup_runs;
};

TEST(GtkShell, StartUpOrderFailuresAndExit) {
  auto service = [](shell::AppSpec& app_spec, Reporter report, const char* name, std::function<Status(shell::App&)> on_start = {}) {
    auto s = std::make_unique<TestService>(name, report);
    s->on_start = std::move(on_start);
    app_spec.services.push_back(std::move(s));
  };
  const LifecycleCase cases[] = {
      {"a service fails to start",
       [&](shell::AppSpec& app_spec, Reporter r) {
         service(app_spec, r, "one");
         service(app_spec, r, "two", [](shell::App&) -> Status { return fail("socket busy"); });
         service(app_spec, r, "three");
       },
       1, {"one", "two"}, {"one", "two"}, "error while running Nilo Test: socket busy", false},
      {"a service ends the start (second launch)",
       [&](shell::AppSpec& app_spec, Reporter r) {
         service(app_spec, r, "one", [](shell::App& app) -> Status {
           app.exit(0);
           return {};
         });
         service(app_spec, r, "two");
       },
       0, {"one"}, {"one"}, nullptr, false},
      {"the start-up hook fails",
       [&](shell::AppSpec& app_spec, Reporter r) {
         service(app_spec, r, "one");
         service(app_spec, r, "two");
         app_spec.setup = [r](shell::App&) -> Status {
           r({{"setup", true}});
           return fail("no window");
         };
       },
       1, {"one", "two"}, {"one", "two"}, "Failed to setup app: no window", true},
      {"no window: the application ends",
       [&](shell::AppSpec& app_spec, Reporter r) {
         service(app_spec, r, "one");
         app_spec.setup = [r](shell::App&) -> Status {
           r({{"setup", true}});
           return {};
         };
       },
       0, {"one"}, {"one"}, nullptr, true},
      {"exit from a worker thread with a window open",
       [&](shell::AppSpec& app_spec, Reporter r) {
         service(app_spec, r, "one");
         service(app_spec, r, "two");
         app_spec.assets = assets({{"/index.html", {"<p>x</p>", "text/html"}}});
         app_spec.register_state = [r](shell::StateRegistry& state) {
           state.manage(std::make_shared<std::string>("registered"));
         };
         app_spec.setup = [r](shell::App& app) -> Status {
           r({{"setup", true}, {"state", *app.state().get<std::string>()}});
           shell::WindowDescription d;
           d.label = "main";
           d.url = app.asset_origin() + "/index.html";
           d.on_page_load = [&app](shell::PageLoadEvent e, const std::string&) {
             if (e == shell::PageLoadEvent::Finished) app.spawn([&app] { app.exit(5); });
           };
           auto second = d;
           second.label = "main";
           if (auto w = app.create_window(std::move(d)); !w) return fail(w.error().message);
           auto dup = app.create_window(std::move(second));
           r({{"duplicate_label", dup ? "created" : dup.error().message}});
           return {};
         };
       },
       5, {"one", "two"}, {"one", "two"}, nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    auto outcome = run_app(home, [&c](Reporter r) {
      shell::AppSpec app_spec = base_spec();
      c.shape(app_spec, r);
      return app_spec;
    });
    SCOPED_TRACE(outcome.err);
    EXPECT_EQ(outcome.exit_code, c.exit_code);
    EXPECT_EQ(outcome.all("started"), c.started);
    EXPECT_EQ(outcome.all("on_exit"), c.ended);
    EXPECT_EQ(outcome.first("setup").has_value(), c.setup_runs);
    if (c.stderr_line) {
      EXPECT_NE(("\n" + outcome.err).find("\n" + std::string(c.stderr_line) + "\n"), std::string::npos);
    }
    if (auto dup = outcome.first("duplicate_label")) {
      EXPECT_EQ(*dup, "a window labelled \"main\" already exists");
      EXPECT_EQ(outcome.first("state"), json("registered"));
    }
    EXPECT_TRUE(outcome.group_gone) << "processes left behind";
  }
}

// --- restart ----------------------------------------------------------------------------

// The process a restart starts: this executable again with kRestartFlag.
int restarted_child_main(int argc, char** argv) {
  const char* fd_text = std::getenv(kReportFdVariable);
  if (!fd_text) return 2;
  Reporter report(std::atoi(fd_text));
  json args = json::array();
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  report({{"restarted", args}, {"pid", getpid()}});
  return 9;
}

TEST(GtkShell, RestartStartsTheExecutableAgainAfterTheServicesEnded) {
  TempHome home;
  auto outcome = run_app(
      home,
      [](Reporter report) {
        shell::AppSpec app_spec = base_spec();
        app_spec.services.push_back(std::make_unique<TestService>("one", report));
        app_spec.assets = assets({{"/index.html", {"<p>x</p>", "text/html"}}});
        app_spec.setup = [report](shell::App& app) -> Status {
          report({{"pid", getpid()}});
          shell::WindowDescription d;
          d.label = "main";
          d.url = app.asset_origin() + "/index.html";
          d.on_page_load = [&app](shell::PageLoadEvent e, const std::string&) {
            if (e == shell::PageLoadEvent::Finished) app.restart();
          };
          if (auto w = app.create_window(std::move(d)); !w) return fail(w.error().message);
          return {};
        };
        return app_spec;
      },
      {kRestartFlag, "vozoza://auth-callback?code=1"});
  SCOPED_TRACE(outcome.err);
  EXPECT_EQ(outcome.exit_code, 9);
  EXPECT_TRUE(outcome.group_gone) << "processes left behind";
  auto pids = outcome.all("pid");
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_EQ(pids[0], pids[1]);  // the same process, a new program image
  EXPECT_EQ(outcome.all("on_exit"), std::vector<json>{"one"});
  ASSERT_TRUE(outcome.first("restarted"));
  EXPECT_EQ(*outcome.first("restarted"), json({g_self, kRestartFlag, "vozoza://auth-callback?code=1"}));
  // on_exit came before the new start.
  size_t ended = 0, restarted = 0;
  for (size_t i = 0; i < outcome.facts.size(); ++i) {
    if (outcome.facts[i].contains("on_exit")) ended = i;
    if (outcome.facts[i].contains("restarted")) restarted = i;
  }
  EXPECT_LT(ended, restarted);
}

// --- window state ---------------------------------------------------------------------

// Where a window is and its inner size, as GTK tells them.
json geometry_of(shell::App& app, const char* label) {
  auto* w = dynamic_cast<GtkShellWindow*>(app.window(label));
  int x = 0, y = 0;
  gtk_window_get_position(w->gtk_window(), &x, &y);
  InnerSize size = inner_size(w->gtk_window());
  return {{"label", label}, {"x", x}, {"y", y}, {"width", size.width}, {"height", size.height}};
}

// Whether `actual` has each field of `want`, with its value.
bool has_fields(const json& actual, const json& want) {
  for (const auto& [key, value] : want.items()) {
    if (!actual.contains(key) || actual[key] != value) return false;
  }
  return true;
}

TEST(GtkShell, WindowStateIsRestoredAndSavedForEveryWindowSeen) {
  // Where each window comes to (the fields given). The minimum inner size
  // holds against a smaller saved size ("small"); a place on no monitor is
  // not restored, the size still is ("elsewhere", checked below as well).
  const std::map<std::string, json> restored = {
      {"main", {{"x", 100}, {"y", 120}, {"width", 700}, {"height", 500}}},
      {"small", {{"x", 50}, {"width", 400}, {"height", 300}}},
      {"elsewhere", {{"width", 640}}},
      {"fresh", {{"width", 640}, {"height", 480}}},
      {"moved", {{"x", 330}, {"y", 340}, {"width", 520}, {"height", 410}}},
  };
  // "main" once the user has moved and resized it.
  const desktop::WindowState moved_by_user{desktop::Point{210, 220}, shell::Size{720, 530}, false, true, true, false};
  TempHome home;
  desktop::WindowStates saved;
  saved["main"] = desktop::WindowState{desktop::Point{100, 120}, shell::Size{700, 500}, false, true, true, false};
  saved["small"] = desktop::WindowState{desktop::Point{50, 60}, shell::Size{200, 100}, false, true, true, false};
  saved["elsewhere"] = desktop::WindowState{desktop::Point{-5000, -5000}, shell::Size{640, 480}, false, true, true, false};
  saved["moved"] = desktop::WindowState{desktop::Point{150, 160}, shell::Size{500, 400}, false, true, true, false};
  saved["unused"] = desktop::WindowState{desktop::Point{1, 2}, shell::Size{300, 200}, true, true, false, false};
  ASSERT_TRUE(desktop::save_window_states(desktop::window_state_path(home.data_dir()), saved).ok());

  auto outcome = run_app(home, [&restored, &moved_by_user](Reporter report) {
    shell::AppSpec app_spec = base_spec();
    app_spec.services.push_back(make_window_state_service());
    app_spec.assets = assets({{"/index.html",
                           {"<script>addEventListener('load', () => __NILO_INVOKE__('plugin:test|size',"
                            "{w: innerWidth, h: innerHeight}));</script>",
                            "text/html"}}});
    auto test = std::make_unique<TestService>("test", report);
    // Once every page has reported its size, the windows are up.
    auto loaded = std::make_shared<int>(0);
    test->on_command = [report, loaded, &restored, &moved_by_user](shell::App& app, const std::string&, const json& args,
                                                                   std::shared_ptr<shell::Reply> reply) {
      report({{"size", args}});
      reply->resolve(nullptr);
      if (++*loaded != 5) return;
      // The X server places and sizes the windows in its own time.
      auto all_restored = [&app, &restored] {
        for (const auto& [label, want] : restored) {
          if (!has_fields(geometry_of(app, label.c_str()), want)) return false;
        }
        return true;
      };
      when(all_restored, [&app, report, &moved_by_user] {
        for (const char* label : {"main", "small", "elsewhere", "fresh", "moved"}) {
          report({{"geometry", geometry_of(app, label)}});
          report({{"bar", title_bar_height(dynamic_cast<GtkShellWindow*>(app.window(label))->gtk_window())}});
        }
        (void)app.window("small")->close();  // closed early: still saved
        auto small_gone = [&app] {
          auto* w = dynamic_cast<GtkShellWindow*>(app.window("small"));
          return !w || w->destroyed();
        };
        when(small_gone, [&app, &moved_by_user] {
          auto* w = dynamic_cast<GtkShellWindow*>(app.window("main"));
          gtk_window_move(w->gtk_window(), 210, 220);  // moved by the user
          resize_inner(w->gtk_window(), 720, 530);
          // Closed once the window itself knows where it went: what it knows is what is saved.
          auto known = [&app, &moved_by_user] {
            return dynamic_cast<GtkShellWindow*>(app.window("main"))->current_state() == moved_by_user;
          };
          when(known, [&app] {
            for (const char* label : {"main", "elsewhere", "fresh", "moved"}) (void)app.window(label)->close();
          });
        });
      });
    };
    app_spec.services.push_back(std::move(test));
    app_spec.permissions = [](const shell::CommandCall& call) { return call.key == "plugin:test|size"; };
    app_spec.setup = [](shell::App& app) -> Status {
      for (const char* label : {"main", "small", "elsewhere", "fresh", "moved"}) {
        shell::WindowDescription d;
        d.label = label;
        d.url = app.asset_origin() + "/index.html";
        d.inner_size = {640, 480};
        d.min_inner_size = shell::Size{400, 300};
        if (auto w = app.create_window(std::move(d)); !w) return fail(w.error().message);
      }
      auto* restorer = app.service<shell::WindowStateRestorer>();
      if (!restorer) return fail("no window-state service");
      // Changed after its creation, before the start-up hook's restore step:
      // the saved state was applied when the window was made, and the restore
      // step must not apply it a second time.
      auto* moved = dynamic_cast<GtkShellWindow*>(app.window("moved"));
      gtk_window_move(moved->gtk_window(), 330, 340);
      resize_inner(moved->gtk_window(), 520, 410);
      for (const char* label : {"main", "small", "elsewhere", "fresh", "moved"}) {
        if (auto restored = restorer->restore_state(*app.window(label)); !restored) return restored;
      }
      return {};
    };
    return app_spec;
  });
  SCOPED_TRACE(outcome.err);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_TRUE(outcome.group_gone) << "processes left behind";

  std::map<std::string, json> geometry;
  for (const auto& g : outcome.all("geometry")) geometry[g["label"]] = g;
  ASSERT_EQ(geometry.size(), 5u);
  for (const auto& [label, want] : restored) {
    for (const auto& [key, value] : want.items()) EXPECT_EQ(geometry[label][key], value) << label << " " << key;
  }
  EXPECT_NE(geometry["elsewhere"]["x"], -5000);

  auto sizes = outcome.all("size");
  EXPECT_EQ(sizes.size(), 5u);
  // The page sees the inner size less the title bar.
  const int bar = outcome.first("bar").value_or(json(0)).get<int>();
  EXPECT_GT(bar, 0);
  EXPECT_NE(std::find(sizes.begin(), sizes.end(), json({{"w", 700}, {"h", 500 - bar}})), sizes.end());

  auto states = desktop::load_window_states(desktop::window_state_path(home.data_dir()));
  std::ifstream file(desktop::window_state_path(home.data_dir()));
  SCOPED_TRACE(std::string(std::istreambuf_iterator<char>(file), {}));
  ASSERT_EQ(states.count("main"), 1u);
  EXPECT_EQ(states["main"], moved_by_user);
  ASSERT_EQ(states.count("small"), 1u);
  EXPECT_EQ(states["small"].size->width, 400);
  EXPECT_EQ(states["small"].position->x, 50);
  ASSERT_EQ(states.count("fresh"), 1u);
  ASSERT_TRUE(states["fresh"].size);
  EXPECT_EQ(states["fresh"].size->width, 640);
  EXPECT_EQ(states["unused"], saved["unused"]);
}

TEST(GtkShell, TerminationSignalEndsTheApplicationTheOrdinaryWay) {
  TempHome home;
  auto outcome = run_app(
      home,
      [](Reporter report) {
        shell::AppSpec app_spec = base_spec();
        app_spec.services.push_back(make_window_state_service());
        app_spec.services.push_back(std::make_unique<TestService>("test", report));
        app_spec.assets = assets({{"/index.html", {"<p>x</p>", "text/html"}}});
        app_spec.setup = [report](shell::App& app) -> Status {
          shell::WindowDescription d;
          d.label = "main";
          d.url = app.asset_origin() + "/index.html";
          d.inner_size = {610, 410};
          d.on_page_load = [report](shell::PageLoadEvent e, const std::string&) {
            if (e == shell::PageLoadEvent::Finished) report({{"ready", true}});
          };
          if (auto w = app.create_window(std::move(d)); !w) return fail(w.error().message);
          return {};
        };
        return app_spec;
      },
      {}, [](const json& fact, pid_t child) {
        if (fact.contains("ready")) kill(child, SIGTERM);
      });
  SCOPED_TRACE(outcome.err);
  EXPECT_EQ(outcome.exit_code, 128 + SIGTERM);
  EXPECT_TRUE(outcome.group_gone) << "processes left behind";
  EXPECT_EQ(outcome.all("on_exit"), std::vector<json>{"test"});
  auto states = desktop::load_window_states(desktop::window_state_path(home.data_dir()));
  ASSERT_EQ(states.count("main"), 1u);
  ASSERT_TRUE(states["main"].size);
  EXPECT_EQ(states["main"].size->width, 610);
}

// --- dialogs --------------------------------------------------------------------------

// Answers every message dialog that appears: reports what it shows and picks
// a response by its title.
void answer_dialogs(Reporter report) {
  g_timeout_add(50, [](gpointer data) -> gboolean {
    auto& report = *static_cast<Reporter*>(data);
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l; l = l->next) {
      GtkWidget* w = GTK_WIDGET(l->data);
      if (!GTK_IS_MESSAGE_DIALOG(w) || !gtk_widget_get_visible(w) || g_object_get_data(G_OBJECT(w), "seen")) continue;
      g_object_set_data(G_OBJECT(w), "seen", w);
      gchar* text = nullptr;
      g_object_get(w, "text", &text, nullptr);
      std::string title = gtk_window_get_title(GTK_WINDOW(w)) ? gtk_window_get_title(GTK_WINDOW(w)) : "";
      json buttons = json::array();
      for (int response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_ACCEPT, GTK_RESPONSE_OK}) {
        GtkWidget* b = gtk_dialog_get_widget_for_response(GTK_DIALOG(w), response);
        if (!b) continue;
        GtkWidget* label = gtk_bin_get_child(GTK_BIN(b));
        // Stock-like buttons hold a box with an image and a label.
        if (label && !GTK_IS_LABEL(label) && GTK_IS_CONTAINER(label)) {
          GList* children = gtk_container_get_children(GTK_CONTAINER(label));
          for (GList* c = children; c; c = c->next) {
            if (GTK_IS_LABEL(c->data)) label = GTK_WIDGET(c->data);
          }
          g_list_free(children);
        }
        buttons.push_back(label && GTK_IS_LABEL(label) ? gtk_label_get_text(GTK_LABEL(label)) : "?");
      }
      report({{"dialog", {{"title", title}, {"text", text ? text : ""}, {"buttons", buttons},
                          {"modal_parent", gtk_window_get_transient_for(GTK_WINDOW(w)) != nullptr}}}});
      g_free(text);
      int response = title == "Update ready" ? GTK_RESPONSE_CANCEL
                     : gtk_dialog_get_widget_for_response(GTK_DIALOG(w), GTK_RESPONSE_OK) ? GTK_RESPONSE_OK
                                                                                            : GTK_RESPONSE_ACCEPT;
      gtk_dialog_response(GTK_DIALOG(w), response);
    }
    g_list_free(windows);
    return G_SOURCE_CONTINUE;
  }, new Reporter(report));
}

TEST(GtkShell, DialogsShowOnTheMainThreadAndAnswerOffIt) {
  TempHome home;
  auto outcome = run_app(home, [](Reporter report) {
    shell::AppSpec app_spec = base_spec();
    app_spec.services.push_back(make_dialog_service());
    auto test = std::make_unique<TestService>("test", report);
    test->on_command = [report](shell::App& app, const std::string& command, const json&, std::shared_ptr<shell::Reply> reply) {
      if (command != "dialogs") return reply->reject("unexpected");
      reply->resolve(nullptr);
      auto main_thread = std::this_thread::get_id();
      auto* dialogs = app.service<shell::MessageDialogs>();
      auto answers = std::make_shared<std::atomic<int>>(0);
      auto answered = [report, main_thread, answers, &app](const char* which) {
        return [report, main_thread, answers, &app, which](bool confirmed) {
          report({{"answer", {{"dialog", which}, {"confirmed", confirmed},
                              {"off_main", std::this_thread::get_id() != main_thread}}}});
          if (++*answers == 2) app.exit(4);
        };
      };
      // From a worker: showing works from any thread and returns at once.
      app.spawn([dialogs, answered] {
        dialogs->show_message("Update ready", "Nilo Test 2.0.0 is ready.", shell::MessageKind::Info,
                              shell::DialogButtons{"Install_Update", "Later"}, answered("prompt"));
        dialogs->show_message("", "Nilo Test 1.0.0 is the newest version.", shell::MessageKind::Info, std::nullopt,
                              answered("notice"));
      });
    };
    app_spec.services.push_back(std::move(test));
    app_spec.assets = assets({{"/index.html",
                           {"<!doctype html><script>(async () => {"
                            "const r = { confirmed: await window.confirm('Sure?') };"
                            "await __NILO_INVOKE__('plugin:test|report', r);"
                            "await __NILO_INVOKE__('plugin:test|dialogs');"
                            "})();</script>",
                            "text/html"}}});
    app_spec.permissions = [](const shell::CommandCall& call) {
      return call.key.rfind("plugin:test|", 0) == 0 || call.key == "plugin:dialog|confirm";
    };
    app_spec.setup = [report](shell::App& app) -> Status {
      answer_dialogs(report);
      shell::WindowDescription d;
      d.label = "main";
      d.url = app.asset_origin() + "/index.html";
      if (auto w = app.create_window(std::move(d)); !w) return fail(w.error().message);
      return {};
    };
    return app_spec;
  });
  SCOPED_TRACE(outcome.err);
  EXPECT_EQ(outcome.exit_code, 4);
  EXPECT_TRUE(outcome.group_gone) << "processes left behind";
  ASSERT_TRUE(outcome.first("page"));
  EXPECT_EQ((*outcome.first("page"))["confirmed"], true);

  std::map<std::string, json> dialogs;
  for (const auto& d : outcome.all("dialog")) dialogs[d["text"]] = d;
  ASSERT_EQ(dialogs.size(), 3u);
  EXPECT_EQ(dialogs["Sure?"]["title"], "Nilo Test");
  EXPECT_EQ(dialogs["Sure?"]["buttons"].size(), 2u);
  EXPECT_EQ(dialogs["Nilo Test 2.0.0 is ready."]["title"], "Update ready");
  EXPECT_EQ(dialogs["Nilo Test 2.0.0 is ready."]["buttons"], json::parse(R"(["Later","Install_Update"])"));
  EXPECT_EQ(dialogs["Nilo Test 1.0.0 is the newest version."]["title"], "Nilo Test");
  EXPECT_EQ(dialogs["Nilo Test 1.0.0 is the newest version."]["buttons"].size(), 1u);
  for (const auto& [text, d] : dialogs) EXPECT_EQ(d["modal_parent"], false) << text;

  std::map<std::string, json> answers;
  for (const auto& a : outcome.all("answer")) answers[a["dialog"]] = a;
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers["prompt"]["confirmed"], false);  // the second button
  EXPECT_EQ(answers["notice"]["confirmed"], true);   // OK
  EXPECT_EQ(answers["prompt"]["off_main"], true);
  EXPECT_EQ(answers["notice"]["off_main"], true);
}

// --- persistent website data ------------------------------------------------------------

// A loopback HTTP server answering every request with one page. It is a
// process of its own, one child per connection: the test process must have no
// other thread when it forks an application (a lock held by such a thread at
// that moment, the sanitizer allocator's for one, would stay locked forever in
// the child).
class PageServer {
 public:
  explicit PageServer(const std::string& page) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(fd, 16);
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      signal(SIGCHLD, SIG_IGN);  // connection children reap themselves
      for (;;) {
        int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        if (fork() == 0) {
          answer(c, page);
          _exit(0);
        }
        close(c);
      }
    }
    close(fd);
  }
  ~PageServer() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  static void answer(int c, const std::string& page) {
    timeval limit{5, 0};
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char buf[8192];
    std::string request;
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) return;
      request.append(buf, static_cast<size_t>(n));
    }
    std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                           std::to_string(page.size()) + "\r\n\r\n" + page;
    (void)!write(c, response.data(), response.size());
    close(c);
  }
  int port_ = 0;
  pid_t pid_ = -1;
};

TEST(GtkShell, CookiesPersistBetweenRuns) {
  TempHome home;
  PageServer server(
      "<!doctype html><script>"
      "const before = document.cookie;"
      "document.cookie = 'session=signed-in; max-age=3600; path=/';"
      "__NILO_INVOKE__('plugin:test|report', {before}).then(() => __NILO_INVOKE__('plugin:test|exit', {code: 3}));"
      "</script>");
  auto build = [&server](Reporter report) {
    shell::AppSpec app_spec = base_spec();
    app_spec.services.push_back(std::make_unique<TestService>("test", report));
    app_spec.permissions = [](const shell::CommandCall& call) { return call.key.rfind("plugin:test|", 0) == 0; };
    app_spec.setup = [&server](shell::App& app) -> Status {
      shell::WindowDescription d;
      d.label = "main";
      d.url = server.url("/");
      if (auto w = app.create_window(std::move(d)); !w) return fail(w.error().message);
      return {};
    };
    return app_spec;
  };
  auto first = run_app(home, build);
  SCOPED_TRACE(first.err);
  auto second = run_app(home, build);
  SCOPED_TRACE(second.err);
  EXPECT_EQ(first.exit_code, 3);
  EXPECT_EQ(second.exit_code, 3);
  ASSERT_TRUE(first.first("page") && second.first("page"));
  EXPECT_EQ((*first.first("page"))["before"], "");
  EXPECT_EQ((*second.first("page"))["before"], "session=signed-in");
  EXPECT_TRUE(fs::exists(home.data_dir() / "cookies.sqlite"));
  std::printf("[figure] cookie runs: %.2f s and %.2f s from fork to exit\n", first.seconds, second.seconds);
}

}  // namespace
}  // namespace nilo::gtk

int main(int argc, char** argv) {
  nilo::gtk::g_self = argv[0];
  if (argc > 1 && std::string(argv[1]) == nilo::gtk::kRestartFlag) {
    return nilo::gtk::restarted_child_main(argc, argv);
  }
  // Nothing of this test outlives the runner that started it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
