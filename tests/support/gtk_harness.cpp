/*
 * Runs a GTK application in a forked child and gathers what it did in the parent. run_app joins
 * the two with one pipe for facts and one for standard error. In the child, the Reporter writes
 * each fact as a line of JSON, while timers on the GLib main loop drive the case and answer its
 * dialogs. The parent cuts the fact pipe back into lines, hands each to the watcher, then reaps
 * the child and waits for its process group to empty. The executable path must be set before the
 * first run, because it becomes the child's argv[0].
 */
#include "support/gtk_harness.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "gtk/glib_ptr.h"
#include "gtk/gtk_shell.h"
#include "gtk/gtk_title_bar.h"
#include "gtk/gtk_window.h"
#include "support/wait.h"

namespace nilo::gtk::testing {
namespace {

namespace fs = std::filesystem;

// Tells a process the application started in its place where to report.
constexpr const char* kReportFdVariable = "NILO_SHELL_TEST_REPORT_FD";

// Borrowed, not copied: the string given must outlive every run, as argv[0] does.
const char* g_self = nullptr;  // this executable, as started

// Call it before GLib is asked for a user folder, since GLib remembers the first answer. The
// overwrite flag of 1 replaces values inherited from the person running the tests, so a run stays
// out of their own folders.
void use_home(const fs::path& home) {
  fs::create_directories(home / "home");
  setenv("HOME", (home / "home").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
}

}  // namespace

void set_test_executable(const char* argv0) { g_self = argv0; }
const char* test_executable() { return g_self; }

// --- child side ----------------------------------------------------------------

void Reporter::operator()(const json& fact) const {
  // dump() without an indent escapes line breaks inside strings, so the added newline is the only
  // one and marks the end of the fact.
  std::string line = fact.dump() + "\n";
  const char* p = line.data();
  size_t left = line.size();
  // A pipe may take only part of a long line, so the rest is offered again from where the last
  // write stopped. An error ends the attempt silently.
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// The variable is set in the forked child, and both it and the pipe's descriptor survive an exec,
// so a process started from there can still reach the parent.
std::optional<Reporter> inherited_reporter() {
  const char* fd_text = std::getenv(kReportFdVariable);
  if (!fd_text) return std::nullopt;
  return Reporter(std::atoi(fd_text));
}

Status TestService::start(shell::App& app) {
  // Reported before on_start runs, so the fact is there even when on_start returns a failure.
  report_({{"started", name_}});
  return on_start ? on_start(app) : Status{};
}

void TestService::on_exit(shell::App&) { report_({{"on_exit", name_}}); }

// The built-in names are tested first, so on_command never sees them. Without on_command, an
// unknown name gets the base class's answer.
void TestService::invoke(shell::App& app, const std::string& command, const json& args,
                         std::shared_ptr<shell::Reply> reply) {
  if (command == "echo") {
    reply->resolve(args);
  } else if (command == "report") {
    report_({{"page", args}});
    reply->resolve(nullptr);
  } else if (command == "exit") {
    // Resolved before the exit is requested, so the page's call is answered first. A missing code
    // means exit code 0.
    reply->resolve(nullptr);
    app.exit(args.value("code", 0));
  } else if (command == "slow") {
    // Answered on a worker thread, so the answer crosses back to the page's.
    app.spawn([reply] { reply->resolve("from a worker"); });
  } else if (command == "drop") {
    // The reply goes away unanswered.
  } else if (command == "throw") {
    // at() throws when the key is absent, so the exception leaves invoke before resolve is
    // entered.
    reply->resolve(args.at("missing"));
  } else if (on_command) {
    on_command(app, command, args, reply);
  } else {
    shell::Service::invoke(app, command, args, std::move(reply));
  }
}

shell::AssetLookup assets(std::map<std::string, std::pair<std::string, std::string>> files) {
  // std::function may be copied, so the table sits behind a shared pointer: the copies use one
  // map, which lives as long as the last of them.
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

void later(std::chrono::milliseconds delay, std::function<void()> fn) {
  // The function moves to the heap because it must outlive this call. GLib calls the last argument
  // when the source goes away, which frees it whether or not the timer ever fired.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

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
        // The condition is looked at before the clock, and first after 20 ms, not at once. Once
        // either ends the wait, the source is removed, so `then` runs a single time.
        if (!w->ready() && std::chrono::steady_clock::now() < w->deadline) return G_SOURCE_CONTINUE;
        w->then();
        return G_SOURCE_REMOVE;
      },
      new Wait{std::move(ready), std::move(then), std::chrono::steady_clock::now() + test::kPatience},
      [](gpointer data) { delete static_cast<Wait*>(data); });
}

void answer_dialogs(Reporter report) {
  // The timer is never removed, so its copy of the reporter is kept until the process ends.
  g_timeout_add(50, [](gpointer data) -> gboolean {
    auto& report = *static_cast<Reporter*>(data);
    GPtr<GList> windows(gtk_window_list_toplevels());
    for (GList* l = windows.get(); l; l = l->next) {
      GtkWidget* w = GTK_WIDGET(l->data);
      if (!GTK_IS_MESSAGE_DIALOG(w) || !gtk_widget_get_visible(w) || g_object_get_data(G_OBJECT(w), "seen")) continue;
      // Marked before it is answered: a dialog may stay visible after its response, and the next
      // tick would report and answer it again.
      g_object_set_data(G_OBJECT(w), "seen", w);
      GPtr<gchar> text;
      g_object_get(w, "text", text.out(), nullptr);
      std::string title = gtk_window_get_title(GTK_WINDOW(w)) ? gtk_window_get_title(GTK_WINDOW(w)) : "";
      json buttons = json::array();
      // Labels are listed in this fixed order, cancel first, whatever the order on screen. A
      // response without a button is skipped.
      for (int response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_ACCEPT, GTK_RESPONSE_OK}) {
        GtkWidget* b = gtk_dialog_get_widget_for_response(GTK_DIALOG(w), response);
        if (!b) continue;
        GtkWidget* label = gtk_bin_get_child(GTK_BIN(b));
        // Stock-like buttons hold a box with an image and a label.
        if (label && !GTK_IS_LABEL(label) && GTK_IS_CONTAINER(label)) {
          GPtr<GList> children(gtk_container_get_children(GTK_CONTAINER(label)));
          for (GList* c = children.get(); c; c = c->next) {
            if (GTK_IS_LABEL(c->data)) label = GTK_WIDGET(c->data);
          }
        }
        buttons.push_back(label && GTK_IS_LABEL(label) ? gtk_label_get_text(GTK_LABEL(label)) : "?");
      }
      report({{"dialog", {{"title", title}, {"text", text ? text.get() : ""}, {"buttons", buttons},
                          {"modal_parent", gtk_window_get_transient_for(GTK_WINDOW(w)) != nullptr}}}});
      // A dialog with Cancel and Accept buttons has no widget for OK, so it gets Accept.
      int response = title == "Update ready" ? GTK_RESPONSE_CANCEL
                     : gtk_dialog_get_widget_for_response(GTK_DIALOG(w), GTK_RESPONSE_OK) ? GTK_RESPONSE_OK
                                                                                            : GTK_RESPONSE_ACCEPT;
      gtk_dialog_response(GTK_DIALOG(w), response);
    }
    return G_SOURCE_CONTINUE;
  }, new Reporter(report));
}

json rect_json(const shell::Rect& r) { return {r.x, r.y, r.width, r.height}; }

json css_colour(GtkWidget* widget, const char* property) {
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  GdkRGBA* c = nullptr;
  gtk_style_context_get(style, gtk_style_context_get_state(style), property, &c, nullptr);
  // Channels run from 0 to 1 and are rounded, not cut: 0.5 * 255 = 127.5 gives 128. The colour is
  // a copy owned by the caller, hence the free below.
  json out = c ? json{std::lround(c->red * 255), std::lround(c->green * 255), std::lround(c->blue * 255)} : json();
  if (c) gdk_rgba_free(c);
  return out;
}

// The label must name an open window of the GTK shell.
json geometry_of(shell::App& app, const char* label) {
  auto* w = dynamic_cast<GtkShellWindow*>(app.window(label));
  int x = 0, y = 0;
  gtk_window_get_position(w->gtk_window(), &x, &y);
  InnerSize size = inner_size(w->gtk_window());
  return {{"label", label}, {"x", x}, {"y", y}, {"width", size.width}, {"height", size.height}};
}

// Extra fields in `actual` are ignored, so {"width": 800} matches {"width": 800, "height": 600}.
// Nested values must be equal in full, and an empty `want` always matches.
bool has_fields(const json& actual, const json& want) {
  for (const auto& [key, value] : want.items()) {
    if (!actual.contains(key) || actual[key] != value) return false;
  }
  return true;
}

// --- parent side ---------------------------------------------------------------

std::vector<json> Outcome::all(const char* key) const {
  std::vector<json> out;
  for (const auto& f : facts) {
    // A line that was not valid JSON is kept as a discarded value, for which contains() is false,
    // so it is passed over here.
    if (f.contains(key)) out.push_back(f[key]);
  }
  return out;
}

// A key reported with a null value gives an optional holding JSON null, which differs from the
// empty one for a key never reported.
std::optional<json> Outcome::first(const char* key) const {
  auto v = all(key);
  if (v.empty()) return std::nullopt;
  return v.front();
}

Outcome run_app(const TempHome& home, const SpecBuilder& build, std::vector<std::string> args, const Watch& watch,
                std::chrono::seconds timeout) {
  int facts[2], err[2];
  if (pipe(facts) != 0 || pipe(err) != 0) return {};
  auto started = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    // Parent and child both set the group, since either may run first after the fork; the group
    // must exist before anything signals -pid.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close(facts[0]);
    close(err[0]);
    dup2(err[1], STDERR_FILENO);
    close(err[1]);
    use_home(home.path());
    setenv(kReportFdVariable, std::to_string(facts[1]).c_str(), 1);
    // Built after the fork, so whatever the builder and its callbacks change stays in the child;
    // only facts travel back.
    shell::AppSpec app_spec = build(Reporter(facts[1]));
    args.insert(args.begin(), g_self);
    std::vector<char*> argv;
    // Pointers are taken after the insert, which may move the strings.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int code = run(std::move(app_spec), static_cast<int>(args.size()), argv.data());
    // _exit skips the exit handlers and static destructors inherited from the test process, and
    // the stdio flush too, so that is done by hand.
    std::fflush(nullptr);
    _exit(code);
  }
  setpgid(pid, pid);
  // While the parent held a write end itself, its reads could never reach end of file.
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
    // A timeout or an interrupted poll goes round again, where the deadline is checked anew.
    if (poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A closed pipe with nothing left to read may raise only POLLHUP, so that must lead to the
      // read which finds end of file.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        // poll skips negative descriptors, so the slot can stay in the array.
        fds[i].fd = -1;
        --open_fds;
        continue;
      }
      (i == 0 ? fact_text : out.err).append(buf, static_cast<size_t>(n));
      // A read may end mid-line: after {"a":1}, a newline and {"b, one fact is taken and {"b waits
      // for more.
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
  // Reading and reaping share one time budget: with 90 s, pipes closed after 4 s leave 86 s for
  // the exit.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (!test::wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; },
                        std::max(left, std::chrono::milliseconds(0)))) {
    // The negative pid reaches the whole group, helpers included. The blocking wait then collects
    // the child.
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
    out.err += "\n[test] killed after the timeout\n";
  }
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // A child ended by SIGKILL (9) gives 137.
  out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Signal 0 only probes; ESRCH means that no process is left in the group.
  out.group_gone = test::wait_until([pid] { return kill(-pid, 0) != 0 && errno == ESRCH; });
  if (!out.group_gone) kill(-pid, SIGKILL);
  if (std::getenv("NILO_SHELL_TEST_VERBOSE")) std::fputs(out.err.c_str(), stderr);
  return out;
}

}  // namespace nilo::gtk::testing
