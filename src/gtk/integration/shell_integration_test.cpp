// The GTK shell driven for real, one forked application per case (see
// support/gtk_harness.h): the bridge, assets and hooks, the title bar and
// native view, failed loads, start-up and ending, restart, window state,
// dialogs and persistent website data.
//
// Run through run_with_xvfb.sh, which provides the display, a private D-Bus
// session and private HOME/XDG folders.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "desktop/window_state.h"
#include "gtk/gtk_shell.h"
#include "gtk/gtk_title_bar.h"
#include "gtk/gtk_window.h"
#include "support/gtk_harness.h"
#include "support/loopback.h"
#include "support/result_matchers.h"
#include "support/wait.h"

namespace nilo::gtk {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using namespace testing;
using test::IsOk;

// Handed to run_app as the first extra argument by the restart case and compared with argv[1] in
// main, so the flag has to stay in first place there. With any other argument in front of it the
// restarted process would run the whole test suite instead of the short child routine.
constexpr const char* kRestartFlag = "--restarted-child";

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

// One long pass through the bridge: the page gathers its observations in one object and reports
// it, then moves to a new URL in the same document and calls "native". That last command starts
// the native-view checks, which end in a window.open and in exit code 7. The expectations below
// run in the parent, on the facts the application reported.
TEST(GtkShell, ScriptsBridgeAssetsAndHooks) {
  TempHome home;
  auto outcome = run_app(home, [](Reporter report) {
    shell::AppSpec app_spec = base_spec();
    auto test = std::make_unique<TestService>("test", report);
    // Runs at document start, before the page's own script, and already calls the bridge, so it
    // fails if a service script could run ahead of the bridge. The catch turns a refusal into
    // text: the page awaits __early without a try, and a rejection there would end its script
    // before the report.
    test->script =
        "window.__order = (window.__order || []).concat('service');"
        "window.__early = window.__NILO_INVOKE__('plugin:test|echo', 'early').catch(e => 'rejected: ' + e);";
    // Both flags are on the heap because they are shared by closures that run long after this
    // builder function has returned: the window's hooks set them, the command handler and the
    // waiting conditions read them.
    auto finished = std::make_shared<bool>(false);
    auto new_window = std::make_shared<bool>(false);
    test->on_command = [report, finished, new_window](shell::App& app, const std::string& command, const json&,
                                                      std::shared_ptr<shell::Reply> reply) {
      // The page polls this every 20 ms, first until the load is finished, then until the URL is
      // the pushed one. Without that wait the page could ask for "native" while the shell still
      // held the old URL, and the URL checks would depend on timing.
      if (command == "state") {
        return reply->resolve({{"finished", *finished}, {"url", app.window("main")->url()}});
      }
      if (command != "native") return reply->reject("unexpected");
      // Answered before the checks start, since they go on over several turns of the main loop and
      // end the application. The page awaits nothing after this.
      reply->resolve(nullptr);
      auto* w = app.window("main");
      shell::NativeWindow* native = w ? w->native_window() : nullptr;
      if (!native) return report({{"native", "missing"}});
      report({{"url_in_native", w->url()}});
      shell::Rect bounds = native->content_bounds();
      shell::Rect layout = native->content_layout_rect();
      auto views = native->subviews();
      // Collected as plain values, because the frame and the colour are read again later and the
      // views behind these pointers may have changed by then.
      json facts = {{"bounds", rect_json(bounds)},
                    {"layout", rect_json(layout)},
                    {"views", views.size()},
                    {"mask", native->style_mask()},
                    {"separate", native->separate_title_bar_frame().has_value()}};
      if (views.size() == 1) {
        facts["view_frame"] = rect_json(views[0]->frame());
        facts["has_theme"] = views[0]->has_theme_color();
        // Rectangles count y upwards from the bottom of the client area, so a smaller height with
        // the same y frees a strip at the top. With a bar of 47, say, the layout is 900 × 653 at
        // (0, 0) and the view becomes 900 × 621, its lower edge unmoved and 32 free below the bar.
        views[0]->set_frame({layout.x, layout.y, layout.width, layout.height - 32});
      }
      native->set_background_color({14 / 255.0, 14 / 255.0, 16 / 255.0, 1});
      // The theme colour comes with the page's first rendering, which can be
      // seconds late on a busy machine.
      auto view = [&app]() -> shell::NativeView* {
        // Window, native window and view are looked up afresh at each poll. A null at any stage,
        // or a number of views other than one, counts as "not yet" and no old pointer is followed.
        auto* w = app.window("main");
        auto* native = w ? w->native_window() : nullptr;
        return native && native->subviews().size() == 1 ? native->subviews()[0] : nullptr;
      };
      // The lambda takes its own copy of facts and is mutable so that it can add to it. The view
      // is asked for again inside, since the condition held one moment earlier but its pointer was
      // not kept.
      when([view] { return view() && view()->theme_color(); }, [&app, report, facts, view, new_window]() mutable {
        if (auto* v = view()) {
          facts["view_frame_after"] = rect_json(v->frame());
          if (auto c = v->theme_color()) {
            // Colour channels run from 0 to 1; scaling by 255 and rounding gives back the page's
            // bytes. #0e0e10 arrives as about 0.0549, 0.0549 and 0.0627 and is reported as 14, 14,
            // 16. Truncating could give 13 where the fraction falls just short.
            facts["theme"] = {std::lround(c->red * 255), std::lround(c->green * 255), std::lround(c->blue * 255)};
          }
        }
        report({{"native", facts}});
        // A page's window.open never makes a window; the hook hears of it.
        (void)app.window("main")->evaluate_script("window.open('https://popup.example/x?y=1')");
        // The application ends only after the new-window hook has run. Exit code 7 therefore also
        // says that the hook was reached, and the list of opened URLs is complete when the parent
        // reads it.
        when([new_window] { return *new_window; }, [&app] { app.exit(7); });
      });
    };
    // Ownership goes to the spec here and `test` is empty afterwards, so its script and command
    // handler have to be set above this line.
    app_spec.services.push_back(std::move(test));
    // Just two paths are served. The page also fetches /missing.txt, which is not in this table,
    // to see that an unknown asset makes the fetch fail instead of giving an empty answer.
    app_spec.assets = assets({{"/index.html", {kBridgePage, "text/html"}},
                          {"/data.json", {R"({"served": true})", "application/json"}}});
    app_spec.permissions = [report](const shell::CommandCall& call) {
      report({{"call", {{"key", call.key}, {"window", call.window_label}, {"webview", call.webview_label},
                        {"url", call.page_url}}}});
      // rfind with position 0 is a prefix test. The unknown plugin is let through on purpose: its
      // call then passes the permission check and fails with "not found", while test|denied and
      // the dialog command fail at the check itself. That keeps the two kinds of refusal apart in
      // the expectations.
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
      // Appends to the same array as the service's script. Each script creates the array if it is
      // absent, so either order would work without an error and the array's contents show which
      // one ran first.
      d.document_start_scripts = {"window.__order = (window.__order || []).concat('window');"};
      d.on_navigation = [report](const std::string& url) {
        report({{"navigation", url}});
        return true;
      };
      d.on_new_window = [report, new_window](const std::string& url) {
        report({{"new_window", url}});
        *new_window = true;
      };
      // Each event is reported with its URL, and Finished also raises the flag that the page's
      // "state" calls read. The flag is never lowered, so it stands for the first finished load.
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
  // Adds the application's stderr to every failure message from here on, as the checks run in
  // another process than the code they are about.
  SCOPED_TRACE(outcome.err);
  std::printf("[figure] bridge case: %.2f s from fork to exit\n", outcome.seconds);
  EXPECT_EQ(outcome.exit_code, 7);
  EXPECT_TRUE(outcome.group_gone) << "processes left behind";

  auto page = outcome.first("page");
  // An assertion, because the lines below dereference the optional. A page script that stopped
  // early ends the test here, with the application's stderr in the message.
  ASSERT_TRUE(page) << "the page did not report";
  // A const json does not create missing keys, so operator[] requires that the key is there. Any
  // field checked below has to be set by the page before it calls "report"; a field left undefined
  // in JavaScript would not survive serialisation.
  const json& r = *page;
  EXPECT_EQ(r["order"], json::parse(R"(["service","window"])"));
  EXPECT_EQ(r["userAgent"], "NiloShellTest/1.0 (test)");
  EXPECT_EQ(r["origin"], "nilo://localhost");
  // The property can be neither replaced nor redefined and does not show up when window's keys are
  // enumerated. The function object itself is frozen too, so a page cannot hang anything on it.
  EXPECT_EQ(r["descriptor"], json::parse(R"({"writable":false,"configurable":false,"enumerable":false,"frozen":true})"));
  // The page assigned null first. Its script is not in strict mode, so writing to a read-only
  // property is ignored without an exception, and the function has to be there still.
  EXPECT_EQ(r["survivesAssignment"], true);
  EXPECT_EQ(r["early"], "early");
  EXPECT_EQ(r["refused"], "Command plugin:dialog|confirm not allowed by ACL");
  EXPECT_EQ(r["denied"], "Command plugin:test|denied not allowed by ACL");
  EXPECT_EQ(r["echo"], json::parse(R"({"a":[1,"two",null],"b":{"c":true},"s":"é→…"})"));
  // A call without arguments reaches the command as an empty object, not as null, so a handler may
  // look up fields without testing the type first.
  EXPECT_EQ(r["noArgs"], json::object());
  EXPECT_EQ(r["worker"], "from a worker");
  EXPECT_EQ(r["dropped"], "the command gave no answer");
  EXPECT_EQ(r["thrown"], "string");
  EXPECT_EQ(r["unknown"], "command plugin:nosuch|x not found");
  // The argument held a BigInt, which JSON cannot express. The promise has to be rejected with a
  // string like any other bridge error, and not with the engine's own TypeError object.
  EXPECT_EQ(r["unserialisable"], "string");
  // Five calls were under way together. Promise.all keeps the order of its inputs, so a reply
  // matched to the wrong call would show as a changed order, for example 2 before 1.
  EXPECT_EQ(r["concurrent"], json::parse("[1,2,3,4,5]"));
  // The default of -1 stands in for a missing figure, so this line prints an impossible time
  // instead of throwing. The time is only printed; no limit is checked, since it depends on the
  // machine.
  std::printf("[figure] bridge round trip: %.3f ms per call (100 sequential calls)\n", r.value("roundTripMs", -1.0));
  EXPECT_EQ(r["data"], json::parse(R"({"served":true})"));
  EXPECT_EQ(r["missing"], "failed");
  // The page's srcdoc frame must get neither the function nor the message handler: the bridge
  // belongs to the top-level page. The handler is hidden from the top-level page as well, as the
  // relay sits in its own script world.
  EXPECT_EQ(r["frameHasInvoke"], "undefined");
  EXPECT_EQ(r["frameHasRelay"], false);
  EXPECT_EQ(r["pageHasRelay"], false);

  // The permission check saw each call with the window and the page. The
  // page's questions about the shell's state straddle its same-document
  // navigation; every other call came before it.
  auto calls = outcome.all("call");
  // The loop below and calls.back() need at least one entry; two make sure that there is a call
  // before the navigation besides the last one after it.
  ASSERT_GE(calls.size(), 2u);
  for (const auto& c : calls) {
    EXPECT_EQ(c["window"], "main");
    EXPECT_EQ(c["webview"], "main");
  }
  // Every call but the last. Writing i + 1 < size keeps the unsigned arithmetic from wrapping when
  // the list is empty. State calls are left out because they are made both before and after
  // pushState, so their URL may be either one.
  for (size_t i = 0; i + 1 < calls.size(); ++i) {
    if (calls[i]["key"] != "plugin:test|state") {
      EXPECT_EQ(calls[i]["url"], "nilo://localhost/index.html") << i;
    }
  }
  // The last call came after a same-document navigation.
  EXPECT_EQ(calls.back()["key"], "plugin:test|native");
  // The check is given the URL as it stands when the call is made, query and fragment included,
  // and not the one that was loaded. A permission rule that goes by the page URL thus follows
  // same-document navigation.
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
  // Comparing with the whole list also shows that the hook ran exactly once for one window.open.
  EXPECT_EQ(outcome.all("new_window"), std::vector<json>{"https://popup.example/x?y=1"});

  // The native view: the client area 900 × 700 at (0, 0), title bar
  // included; one web view filling the part below the bar, then placed below
  // a further 32 pt strip; the page's theme colour.
  auto native = outcome.first("native");
  // The handler reports the string "missing" under the same key when there is no native window,
  // hence the test for an object before any field is read.
  ASSERT_TRUE(native && native->is_object()) << (native ? native->dump() : "none");
  EXPECT_EQ((*native)["bounds"], json::parse("[0,0,900,700]"));
  // The bar's height depends on theme and fonts, so it is derived and not written down: client
  // height less layout height, index 3 of the rectangle. A layout of 653 gives 47. The limits
  // around it only catch a bar of no height or one that has swallowed part of the page.
  const double bar = 700 - (*native)["layout"][3].get<double>();
  EXPECT_GT(bar, 0);
  EXPECT_LE(bar, 120);
  EXPECT_EQ((*native)["layout"], json::array({0, 0, 900, 700 - bar}));
  EXPECT_EQ((*native)["views"], 1);
  EXPECT_EQ((*native)["mask"], 0);
  EXPECT_EQ((*native)["separate"], false);
  // Before anything is set, the view fills the layout rectangle exactly; afterwards it is 32
  // shorter at the same origin. The second value comes from a later poll, so the frame has held
  // through the page's first rendering.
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

// The page installs its getter, makes two calls that resolve with an object and an array, removes
// the getter and then makes a refused call. The refusal has to come back as a refusal, and the
// page then ends the application itself.
TEST(GtkShell, PageCannotReadTheBridgeKeyWhileAReplySettles) {
  TempHome home;
  auto outcome = run_app(home, [](Reporter report) {
    shell::AppSpec app_spec = base_spec();
    app_spec.services.push_back(std::make_unique<TestService>("test", report));
    app_spec.assets = assets({{"/index.html", {kKeyThiefPage, "text/html"}}});
    // The same prefix rule as in the bridge case. "report" and "exit" must be allowed, or the page
    // could neither tell its result nor end the run.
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
  // The code is the one the page passed to "exit", so the bridge was still answering calls after
  // everything the page had tried.
  EXPECT_EQ(outcome.exit_code, 6);
  EXPECT_TRUE(outcome.group_gone) << "processes left behind";
  auto page = outcome.first("page");
  ASSERT_TRUE(page) << "the page did not report";
  EXPECT_EQ((*page)["echo"], json::parse(R"({"a":1})"));
  // Arrays take part because they too inherit from Object.prototype, so settling a promise with
  // one looks up `then` in the same way.
  EXPECT_EQ((*page)["array"], json::parse("[1,2]"));
  EXPECT_EQ((*page)["keySeen"], false);
  // With a key in hand the page would have sent replies for ids 1 to 19, and this field would read
  // "resolved: forged". The real refusal text shows that the call was answered by the shell.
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

// The window's client area is its inner size with the header bar in it; the
// native view reads a frame back as soon as it is set, writes margins only
// when they change, keeps the view in its slot through a resize, and reports
// the resize only once the new layout is there. The window's colour reaches
// the header bar with readable text.
TEST(GtkShell, TitleBarAndNativeViewFollowTheLayout) {
  // The steps form a chain, each started by the page's report of the size the one before should
  // give: load, a frame 32 shorter, the full frame again, a window of 800 × 600, then two bar
  // colours. Only the last step exits with 0, so a chain broken anywhere shows in the exit code as
  // well as in the missing facts.
  TempHome home;
  auto outcome = run_app(home, [](Reporter report) {
    shell::AppSpec app_spec = base_spec();
    app_spec.assets = assets({{"/index.html", {kTitleBarPage, "text/html"}}});
    auto test = std::make_unique<TestService>("test", report);
    // Counts every change of one of the view's four margins, the means by which its frame is put
    // into effect. Comparing counts shows whether a call wrote anything, which the frame alone
    // cannot tell.
    auto writes = std::make_shared<int>(0);
    // The page tells each new size of its viewport; WebKit dispatches the
    // resize event with its next rendering, which can take a while on a busy
    // machine, so each step waits for the size it expects.
    struct Awaited {
      // The complete argument object expected from the page, reason included, so that a "load"
      // report of the same size does not match.
      json size;
      std::function<void()> then;
    };
    auto awaited = std::make_shared<Awaited>();
    // Holds one expectation at a time: a second call replaces the first. It has to be set before
    // or in the same turn as the change it waits for, or the page's report could arrive with
    // nobody waiting and the chain would stop.
    auto await_size = [awaited](int w, int h, std::function<void()> then) {
      awaited->size = {{"why", "resize"}, {"w", w}, {"h", h}};
      awaited->then = std::move(then);
    };
    test->on_command = [report, writes, awaited, await_size](shell::App& app, const std::string&, const json& args,
                                                             std::shared_ptr<shell::Reply> reply) {
      reply->resolve(nullptr);
      report({{"size", args}});
      // Reports of other sizes are recorded and passed over. A resize may go through intermediate
      // layouts, and a step must not start on one of those.
      if (args["why"] == "resize" && awaited->then && args == awaited->size) {
        // The continuation is taken out and the slot cleared before it is called, because it
        // usually installs the next expectation in the same slot. Clearing afterwards would wipe
        // out that new one and the chain would stop there.
        auto then = std::move(awaited->then);
        awaited->then = nullptr;
        then();
      }
      if (args["why"] != "load") return;
      // Ends a stuck chain with code 3, which the expected 0 tells apart, instead of leaving the
      // application running. In a complete run the application has ended before this is due.
      later(2 * test::kPatience, [&app] { app.exit(3); });  // a step that never came
      auto* w = dynamic_cast<GtkShellWindow*>(app.window("main"));
      shell::NativeWindow* native = w->native_window();
      shell::NativeView* view = native->subviews().at(0);
      for (const char* margin : {"notify::margin-top", "notify::margin-bottom", "notify::margin-start",
                                 "notify::margin-end"}) {
        // One handler for each margin, connected before the first set_frame so that no write goes
        // uncounted. The handler gets a bare int pointer; the command handler's closure keeps the
        // counter alive. The plus sign turns the captureless lambda into the plain function
        // pointer that G_CALLBACK needs.
        g_signal_connect(w->web_view(), margin,
                         G_CALLBACK(+[](GObject*, GParamSpec*, gpointer n) { ++*static_cast<int*>(n); }),
                         writes.get());
      }
      GtkWindow* gw = w->gtk_window();
      GtkWidget* bar = gtk_window_get_titlebar(gw);
      int gtk_width = 0, gtk_height = 0;
      gtk_window_get_size(gw, &gtk_width, &gtk_height);
      const shell::Rect layout = native->content_layout_rect();
      // Everything is measured before the first change, so these facts describe the window as the
      // shell itself laid it out. A bar that cannot be measured is reported as -1, which then
      // fails the comparison with its height.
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

      // Sets the frame the view already has. This must leave the counter at 0, or a pass that runs
      // on every layout would cause another layout each time.
      view->set_frame(view->frame());
      const int unchanged = *writes;
      const shell::Rect strip{layout.x, layout.y, layout.width, layout.height - 32};
      view->set_frame(strip);
      // Read in the same turn, before GTK has laid anything out again. The frame must already be
      // the new one, so that code which sets a frame and reads it back works with current numbers.
      const shell::Rect at_once = view->frame();
      const int after_set = *writes;
      view->set_frame(strip);
      report({{"set", {{"unchanged", unchanged}, {"after_set", after_set}, {"again", *writes},
                       {"at_once", rect_json(at_once)}}}});

      // Installed only now, so resize events from start-up are not among the facts. The call
      // replaces the window's previous hook, as a window holds just one.
      w->on_window_event([report, &app](shell::WindowEvent e) {
        if (e != shell::WindowEvent::Resized) return;
        auto* native = app.window("main")->native_window();
        report({{"resized", {{"bounds", rect_json(native->content_bounds())},
                             {"layout", rect_json(native->content_layout_rect())},
                             {"frame", rect_json(native->subviews().at(0)->frame())}}}});
      });
      // The height the page sees with the view in its full slot. With a bar of 47 it is 653, and
      // the steps wait for 621 (less 32), for 653 again, and for 553 once the window is 100 lower.
      const int page_height = int(layout.height);
      await_size(900, page_height - 32, [&app, report, writes, await_size, page_height] {
        auto* w = dynamic_cast<GtkShellWindow*>(app.window("main"));
        shell::NativeView* view = w->native_window()->subviews().at(0);
        report({{"settled", {{"frame", rect_json(view->frame())}, {"writes", *writes}}}});
        // Back to the full slot before the resize, so that the view's margins match the layout
        // rectangle and the resize below can be expected to need no margin write.
        view->set_frame(w->native_window()->content_layout_rect());
        await_size(900, page_height, [&app, report, writes, await_size, page_height] {
          auto* w = dynamic_cast<GtkShellWindow*>(app.window("main"));
          // The baseline for the resize. Only its equality with after_resize is checked, so the
          // steps before may write as often as they need to.
          report({{"before_resize", *writes}});
          resize_inner(w->gtk_window(), 800, 600);
          // The bar keeps its height through the resize, so all of the 100 lost from 700 to 600
          // comes off the page.
          await_size(800, page_height - 100, [&app, report, writes] {
            auto* w = dynamic_cast<GtkShellWindow*>(app.window("main"));
            report({{"after_resize", *writes}});
            w->native_window()->set_background_color({14 / 255.0, 14 / 255.0, 16 / 255.0, 1});
            // GTK restyles the bar on its next pass: each look waits for the
            // bar to show the colour just set.
            auto bar_is = [&app](json colour) {
              // Returns a condition that holds its own copy of the colour and finds the window
              // again at each poll, so one helper serves both colours.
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
              // A light yellow after the near-black: the two lie on opposite sides of the choice
              // of text colour, so a bar with one fixed text colour would fail one of the checks.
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
  // The height the shell works with and the one measured from the widgets have to agree. Inner
  // sizes and layout rectangles are built on it, so a difference would shift every frame.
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
  // The page's first report already has the final width and height, so the page was laid out once
  // at the right size and did not start on a default one.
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
  // The last event counts, since a resize may be told in several stages. Its three rectangles were
  // read inside the hook, so they show what a listener finds at that moment.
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

TEST(GtkShell, FailedAndRefusedLoadsAreNotReported) {
  // The run goes through two failures with a good load between them: the unreachable URL fails,
  // the asset page loads, then one navigation is refused by the hook and one finds no asset. After
  // the second failure the window closes itself, and exit code 0 means that the whole sequence
  // took place.
  TempHome home;
  // A loopback port on which nothing listens, so the connection is refused at once and the case
  // needs neither a network nor a timeout.
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/";
  auto outcome = run_app(home, [unreachable](Reporter report) {
    shell::AppSpec app_spec = base_spec();
    app_spec.assets = assets({{"/index.html", {"<!doctype html><p>ok</p>", "text/html"}}});
    app_spec.setup = [report, unreachable](shell::App& app) -> Status {
      // Links the two observers: the page-load hook raises it and the load-changed handler below
      // lowers it, so each finished load is counted as reported once.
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
        // navigate only starts a load. Until that load commits, url() has to go on giving the page
        // that is still on show, here the asset page.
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
      // Connected after create_window, which has attached the shell's own handler; handlers run in
      // the order of their connection, and the flag must be up before this one looks at it. The
      // Context belongs to the signal connection, and the destroy callback deletes it when the
      // handler is disconnected.
      g_signal_connect_data(
          view, "load-changed",
          G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
            auto* c = static_cast<Context*>(data);
            // WebKit ends a failed load with FINISHED too, after its load-failed signal. That is
            // why the event alone cannot tell success from failure and the flag is needed.
            if (event != WEBKIT_LOAD_FINISHED) return;
            auto* w = c->app->window("main");
            if (*c->reported_finish) {
              *c->reported_finish = false;
              return;
            }
            // The first failure is the unreachable URL, with nothing ever committed; it starts the
            // asset page. The second is the asset that is not served, and it ends the run.
            if (++c->failures == 1) {
              c->report({{"url_after_failure", w->url()}});
              (void)w->navigate(c->app->asset_origin() + "/index.html");
            } else {
              c->report({{"url_at_end", w->url()}});
              // The window stays open for another 300 ms, so a late report of the failed load
              // would still reach the list that is compared below. The window pointer may be held
              // that long because nothing else here closes the window.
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
  // No load has committed yet, so the URL is empty and not the address that was asked for.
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
  // Changes the base spec for one case: adds services, a start-up hook or assets. It runs inside
  // the application's process, so what it wants the parent to see has to go through the Reporter.
  std::function<void(shell::AppSpec&, Reporter)> shape;
  int exit_code;
  // Service names in the order expected. Both lists are compared whole, so an extra service, a
  // missing one or a changed order fails the case.
  std::vector<json> started, ended;
  const char* stderr_line;  // expected as a whole line, or null
  // Tells the cases in which the start ends before the start-up hook from those in which the hook
  // runs, whatever it returns.
  bool setup_runs;
};

TEST(GtkShell, StartUpOrderFailuresAndExit) {
  // Adds a service that reports its start and its end under `name`. Services start in the order
  // they are added, which is what gives the expected lists their order.
  auto service = [](shell::AppSpec& app_spec, Reporter report, const char* name, std::function<Status(shell::App&)> on_start = {}) {
    auto s = std::make_unique<TestService>(name, report);
    s->on_start = std::move(on_start);
    app_spec.services.push_back(std::move(s));
  };
  const LifecycleCase cases[] = {
      {"a service fails to start",
       [&](shell::AppSpec& app_spec, Reporter r) {
         service(app_spec, r, "one");
         // The failure stops the start, so "three" neither starts nor ends. "two" is still told of
         // the end although its start failed: on_exit must cope with a service that is only half
         // started.
         service(app_spec, r, "two", [](shell::App&) -> Status { return fail("socket busy"); });
         service(app_spec, r, "three");
       },
       1, {"one", "two"}, {"one", "two"}, "error while running Nilo Test: socket busy", false},
      {"a service ends the start (second launch)",
       [&](shell::AppSpec& app_spec, Reporter r) {
         // An exit asked for during the start is no error: the code is the 0 passed here, the
         // second service is not started, the start-up hook does not run, and the service that
         // asked still gets its on_exit.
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
         // Unlike a failing service, a failing hook comes after every service has started, so all
         // of them are ended. The message on stderr has its own wording.
         app_spec.setup = [r](shell::App&) -> Status {
           r({{"setup", true}});
           return fail("no window");
         };
       },
       1, {"one", "two"}, {"one", "two"}, "Failed to setup app: no window", true},
      {"no window: the application ends",
       [&](shell::AppSpec& app_spec, Reporter r) {
         service(app_spec, r, "one");
         // A hook that succeeds without creating a window leaves nothing to wait for. The
         // application has to end by itself with code 0 and not sit in an empty main loop.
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
           // Reads the value that register_state put into the registry, which shows that
           // registration comes before the start-up hook. The registry finds it by type alone, so
           // it holds for std::string as a whole and not for a name.
           r({{"setup", true}, {"state", *app.state().get<std::string>()}});
           shell::WindowDescription d;
           d.label = "main";
           d.url = app.asset_origin() + "/index.html";
           d.on_page_load = [&app](shell::PageLoadEvent e, const std::string&) {
             // The exit comes from a thread of the application while the main loop runs and a
             // window is open. The services must still be ended in the usual way and the code 5
             // must arrive.
             if (e == shell::PageLoadEvent::Finished) app.spawn([&app] { app.exit(5); });
           };
           // Copied before the original is moved into create_window, after which `d` may no longer
           // be used.
           auto second = d;
           second.label = "main";
           if (auto w = app.create_window(std::move(d)); !w) return fail(w.error().message);
           // The second window with the label "main" is refused with an error, and the start goes
           // on: the first window stays, and its finished load ends the run.
           auto dup = app.create_window(std::move(second));
           r({{"duplicate_label", dup ? "created" : dup.error().message}});
           return {};
         };
       },
       5, {"one", "two"}, {"one", "two"}, nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new home for each case, so no window state, cookie or other file of one run can affect the
    // next.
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
      // Newlines are put around both the text and the line sought, so the match covers a whole
      // line even if it is the first one. A longer line that merely contains the message does not
      // count.
      EXPECT_NE(("\n" + outcome.err).find("\n" + std::string(c.stderr_line) + "\n"), std::string::npos);
    }
    // Reported by the last case alone; for the others the optional is empty and the block is
    // skipped.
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
  // The way back to the parent is inherited through the restart. Without it nothing could be
  // reported, and code 2 tells that apart from the 9 of a normal end.
  std::optional<Reporter> report = inherited_reporter();
  if (!report) return 2;
  json args = json::array();
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  (*report)({{"restarted", args}, {"pid", getpid()}});
  return 9;
}

// The application restarts itself once its page has loaded. The new image is this test program
// again, and main sends it to restarted_child_main, whose report and exit code the parent sees as
// part of the same run.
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
            // Restarting on Finished means that a window and its web processes are up, so the end
            // before the new start has real work to do.
            if (e == shell::PageLoadEvent::Finished) app.restart();
          };
          if (auto w = app.create_window(std::move(d)); !w) return fail(w.error().message);
          return {};
        };
        return app_spec;
      },
      {kRestartFlag, "vozoza://auth-callback?code=1"});
  SCOPED_TRACE(outcome.err);
  // The code comes from restarted_child_main and not from the application, so it says that the new
  // image ran to its end.
  EXPECT_EQ(outcome.exit_code, 9);
  EXPECT_TRUE(outcome.group_gone) << "processes left behind";
  auto pids = outcome.all("pid");
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_EQ(pids[0], pids[1]);  // the same process, a new program image
  EXPECT_EQ(outcome.all("on_exit"), std::vector<json>{"one"});
  ASSERT_TRUE(outcome.first("restarted"));
  // The arguments have to come through unchanged and in order, the executable's path first. A link
  // handed to the application at launch is still there after a restart.
  EXPECT_EQ(*outcome.first("restarted"), json({test_executable(), kRestartFlag, "vozoza://auth-callback?code=1"}));
  // on_exit came before the new start.
  size_t ended = 0, restarted = 0;
  // Facts are kept in the order of their arrival, so positions in the list stand for time. If
  // neither fact were found both positions would stay 0 and the strict comparison below would
  // fail.
  for (size_t i = 0; i < outcome.facts.size(); ++i) {
    if (outcome.facts[i].contains("on_exit")) ended = i;
    if (outcome.facts[i].contains("restarted")) restarted = i;
  }
  EXPECT_LT(ended, restarted);
}

// --- window state ---------------------------------------------------------------------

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
  // The state file is written before the application starts and read back after it has ended. In
  // between, five windows cover a plain restore, a size below the minimum, a place off screen, no
  // saved state at all, and a window changed by code after its creation.
  TempHome home;
  desktop::WindowStates saved;
  saved["main"] = desktop::WindowState{desktop::Point{100, 120}, shell::Size{700, 500}, false, true, true, false};
  // Smaller than the minimum of 400 × 300 that every window here has. It should open at 400 × 300
  // and still take the saved x of 50.
  saved["small"] = desktop::WindowState{desktop::Point{50, 60}, shell::Size{200, 100}, false, true, true, false};
  saved["elsewhere"] = desktop::WindowState{desktop::Point{-5000, -5000}, shell::Size{640, 480}, false, true, true, false};
  // Differs in every number from the 330, 340 and 520 × 410 set in the start-up hook, so the
  // geometry at the end shows which of the two won.
  saved["moved"] = desktop::WindowState{desktop::Point{150, 160}, shell::Size{500, 400}, false, true, true, false};
  // The colour its title bar wore: worn again, and kept while no page gives another.
  saved["moved"].background = desktop::parse_hex_color("#1d2433");
  // No window with this label is opened. Its entry must come through the run unchanged: saving may
  // update the windows seen but must not drop the others.
  saved["unused"] = desktop::WindowState{desktop::Point{1, 2}, shell::Size{300, 200}, true, true, false, false};
  // Asserted, since with no file every window would open at its default size and the later
  // failures would point to the wrong place.
  ASSERT_THAT(desktop::save_window_states(desktop::window_state_path(home.data_dir()), saved), IsOk());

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
      // Goes on at the fifth report only, one from each window. The counter needs no lock as
      // commands arrive on one thread; a sixth window would need the number changed here and in
      // the lists of labels.
      if (++*loaded != 5) return;
      // The X server places and sizes the windows in its own time.
      auto all_restored = [&app, &restored] {
        for (const auto& [label, want] : restored) {
          // Compares just the fields listed for the window. What the window manager may choose,
          // such as the place of "fresh", is left open.
          if (!has_fields(geometry_of(app, label.c_str()), want)) return false;
        }
        return true;
      };
      when(all_restored, [&app, report, &moved_by_user] {
        for (const char* label : {"main", "small", "elsewhere", "fresh", "moved"}) {
          report({{"geometry", geometry_of(app, label)}});
          // Read for each window as GTK now shows it; the parent uses the first one to work out
          // what size the page should have seen.
          report({{"bar", title_bar_height(dynamic_cast<GtkShellWindow*>(app.window(label))->gtk_window())}});
        }
        (void)app.window("small")->close();  // closed early: still saved
        auto small_gone = [&app] {
          auto* w = dynamic_cast<GtkShellWindow*>(app.window("small"));
          // Either answer means closed. The GTK window goes first and the shell object is deleted
          // from a later idle callback, so for a moment the label may still lead to an object
          // whose window is gone.
          return !w || w->destroyed();
        };
        when(small_gone, [&app, &moved_by_user] {
          auto* w = dynamic_cast<GtkShellWindow*>(app.window("main"));
          gtk_window_move(w->gtk_window(), 210, 220);  // moved by the user
          // Takes an inner size, title bar included, which is the measure the saved state uses
          // too. GTK's own resize call would leave the bar out and the saved height would differ
          // by it.
          resize_inner(w->gtk_window(), 720, 530);
          // Closed once the window itself knows where it went: what it knows is what is saved.
          auto known = [&app, &moved_by_user] {
            return dynamic_cast<GtkShellWindow*>(app.window("main"))->current_state() == moved_by_user;
          };
          when(known, [&app] {
            // These are the last windows, so closing them ends the application with code 0. "main"
            // is closed only here, which is why the condition above may use its pointer without a
            // test.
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
        // The size for a window without a saved one, so "fresh" ends at 640 × 480 while the others
        // replace it with their own.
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
        // Called for each window, "fresh" with nothing saved included, and success is expected for
        // all of them. An error would end the start, with its message on stderr.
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
  // The map goes by label, so five entries mean five different windows and not one reported twice.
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
  // "main" was restored to 700 × 500, so its page has to report a width of 700 and a height of 500
  // less the bar: 453 with a bar of 47. The reports come in no fixed order, hence the search.
  EXPECT_NE(std::find(sizes.begin(), sizes.end(), json({{"w", 700}, {"h", 500 - bar}})), sizes.end());

  auto states = desktop::load_window_states(desktop::window_state_path(home.data_dir()));
  std::ifstream file(desktop::window_state_path(home.data_dir()));
  SCOPED_TRACE(std::string(std::istreambuf_iterator<char>(file), {}));
  ASSERT_EQ(states.count("main"), 1u);
  // The saved entry is the place and size after the move, not the 100, 120 and 700 × 500 it
  // started with. The comparison takes in every field of the state.
  EXPECT_EQ(states["main"], moved_by_user);
  ASSERT_EQ(states.count("small"), 1u);
  // The file now holds the size the window really had, 400, and no longer the 200 it was given.
  // The window was closed well before the application ended, so its state was kept from its
  // closing.
  EXPECT_EQ(states["small"].size->width, 400);
  EXPECT_EQ(states["small"].position->x, 50);
  ASSERT_EQ(states.count("fresh"), 1u);
  ASSERT_TRUE(states["fresh"].size);
  EXPECT_EQ(states["fresh"].size->width, 640);
  EXPECT_FALSE(states["fresh"].background) << "a window that wore no colour of its own saves none";
  ASSERT_EQ(states.count("moved"), 1u);
  ASSERT_TRUE(states["moved"].background);
  EXPECT_EQ(desktop::hex_color(*states["moved"].background), "#1d2433");
  // Compared with the entry written before the run, so any field changed on the way through
  // loading and saving would show.
  EXPECT_EQ(states["unused"], saved["unused"]);
}

// The signal comes from outside while the application is idle with a window open. The end has to
// take the ordinary path: services ended, window state saved, web processes gone.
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
          // A size that no other case uses and that is not in any file beforehand, so finding 610
          // in the saved state shows that this run wrote it.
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
        // Runs in the parent for each fact as it arrives. The signal waits for "ready", which
        // means that the main loop is running and the page is loaded; sent earlier, it could meet
        // a process that is still starting.
        if (fact.contains("ready")) kill(child, SIGTERM);
      });
  SCOPED_TRACE(outcome.err);
  // The shell convention for a process ended by a signal: SIGTERM is 15, so the code is 143. The
  // application exits with it by itself, as it first has work to finish.
  EXPECT_EQ(outcome.exit_code, 128 + SIGTERM);
  EXPECT_TRUE(outcome.group_gone) << "processes left behind";
  EXPECT_EQ(outcome.all("on_exit"), std::vector<json>{"test"});
  auto states = desktop::load_window_states(desktop::window_state_path(home.data_dir()));
  ASSERT_EQ(states.count("main"), 1u);
  ASSERT_TRUE(states["main"].size);
  EXPECT_EQ(states["main"].size->width, 610);
}

// --- dialogs --------------------------------------------------------------------------

TEST(GtkShell, DialogsShowOnTheMainThreadAndAnswerOffIt) {
  TempHome home;
  auto outcome = run_app(home, [](Reporter report) {
    shell::AppSpec app_spec = base_spec();
    app_spec.services.push_back(make_dialog_service());
    auto test = std::make_unique<TestService>("test", report);
    test->on_command = [report](shell::App& app, const std::string& command, const json&, std::shared_ptr<shell::Reply> reply) {
      if (command != "dialogs") return reply->reject("unexpected");
      reply->resolve(nullptr);
      // Taken in the command handler, as the thread to compare with. The answers are expected on
      // any other thread, so that a callback may block without holding up the interface.
      auto main_thread = std::this_thread::get_id();
      auto* dialogs = app.service<shell::MessageDialogs>();
      // Atomic because the two answers come on threads other than this one and may overlap. The
      // increment gives each callback its own number, so exactly one of them sees 2 and asks for
      // the exit.
      auto answers = std::make_shared<std::atomic<int>>(0);
      // Makes a callback for one dialog. It keeps `which` as a bare pointer, which is sound for
      // the string literals passed below but would not be for a temporary string.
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
        // Neither a title nor buttons are given: the dialog is expected to take the application's
        // name as its title and to show a single button, which counts as confirmed.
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
      // window.confirm in the page goes through the bridge as a dialog command, so it needs a
      // permission of its own, unlike in the bridge case where the same command is refused.
      return call.key.rfind("plugin:test|", 0) == 0 || call.key == "plugin:dialog|confirm";
    };
    app_spec.setup = [report](shell::App& app) -> Status {
      // Has to be in place before the window exists: the page opens its confirm as soon as its
      // script runs, and without an answer it would wait for ever.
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
  // Keyed by text, because the two dialogs of the worker may be seen in either order.
  for (const auto& d : outcome.all("dialog")) dialogs[d["text"]] = d;
  ASSERT_EQ(dialogs.size(), 3u);
  EXPECT_EQ(dialogs["Sure?"]["title"], "Nilo Test");
  EXPECT_EQ(dialogs["Sure?"]["buttons"].size(), 2u);
  EXPECT_EQ(dialogs["Nilo Test 2.0.0 is ready."]["title"], "Update ready");
  // The list is the order on screen, the reverse of the one passed to show_message: the confirming
  // button was given first and stands last.
  EXPECT_EQ(dialogs["Nilo Test 2.0.0 is ready."]["buttons"], json::parse(R"(["Later","Install_Update"])"));
  EXPECT_EQ(dialogs["Nilo Test 1.0.0 is the newest version."]["title"], "Nilo Test");
  EXPECT_EQ(dialogs["Nilo Test 1.0.0 is the newest version."]["buttons"].size(), 1u);
  // No dialog may block the windows of the application: each one is shown without a modal parent,
  // the page's confirm included.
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

TEST(GtkShell, CookiesPersistBetweenRuns) {
  // Two runs share one home and one server. The page reports the cookies it finds before it sets
  // its own, so the first run should see none and the second the one left by the first.
  TempHome home;
  // Lives in the test's own process and through both runs, so the address is the same each time; a
  // cookie belongs to its host, and another host would not get it back. The page asks for a
  // lifetime of an hour, since a cookie without one ends with its session.
  test::PageServer server(
      "<!doctype html><script>"
      "const before = document.cookie;"
      "document.cookie = 'session=signed-in; max-age=3600; path=/';"
      "__NILO_INVOKE__('plugin:test|report', {before}).then(() => __NILO_INVOKE__('plugin:test|exit', {code: 3}));"
      "</script>");
  auto build = [&server](Reporter report) {
    shell::AppSpec app_spec = base_spec();
    app_spec.services.push_back(std::make_unique<TestService>("test", report));
    // This page comes over HTTP and not from the application's assets, and still uses the bridge:
    // this rule looks at the command alone and not at the page's URL.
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
  // Starts after the first run has returned, that is after its process has ended, so the cookie
  // can come only from disk.
  auto second = run_app(home, build);
  SCOPED_TRACE(second.err);
  EXPECT_EQ(first.exit_code, 3);
  EXPECT_EQ(second.exit_code, 3);
  ASSERT_TRUE(first.first("page") && second.first("page"));
  EXPECT_EQ((*first.first("page"))["before"], "");
  EXPECT_EQ((*second.first("page"))["before"], "session=signed-in");
  // Names the place as well: the cookies lie in the application's data folder, so a change of the
  // file's name or folder, which would lose existing sign-ins, is noticed here.
  EXPECT_TRUE(fs::exists(home.data_dir() / "cookies.sqlite"));
  std::printf("[figure] cookie runs: %.2f s and %.2f s from fork to exit\n", first.seconds, second.seconds);
}

}  // namespace
}  // namespace nilo::gtk

int main(int argc, char** argv) {
  // Comes before the branch so that the path is known on both ways through main. The restart case
  // later compares it with the first argument of the new image.
  nilo::gtk::testing::set_test_executable(argv[0]);
  // Decided before GoogleTest sees the arguments. The restarted image must only report and return
  // its code; running the tests would start the restart case again inside itself.
  if (argc > 1 && std::string(argv[1]) == nilo::gtk::kRestartFlag) {
    return nilo::gtk::restarted_child_main(argc, argv);
  }
  // Nothing of this test outlives the runner that started it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  ::testing::InitGoogleTest(&argc, argv);
  // The result is the exit code of the runner. The applications' own codes do not reach it; they
  // are collected by run_app and checked in each case.
  return RUN_ALL_TESTS();
}
