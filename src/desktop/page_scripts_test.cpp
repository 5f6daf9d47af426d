// The page scripts run in node against a small stand-in for the page: a
// `window` that is node's global object, a recording bridge function whose
// calls the scenario answers by hand, and plain objects for links and click
// events. Skipped when node is not installed.
#include "desktop/page_scripts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace nilo::desktop {
namespace {

using nlohmann::json;

// The shell's `command -v` exits with 0 only when it finds the program; the redirections keep its
// output out of the test log.
bool have_node() { return std::system("command -v node >/dev/null 2>&1") == 0; }

// The stand-in page. `calls` records every bridge call; a scenario settles
// them with calls[i].resolve(v) / calls[i].reject(e). `settle()` lets
// promise reactions run. `report(v)` hands the result back to the test.
constexpr std::string_view kPrelude = R"JS(
var window = globalThis;
var calls = [];
function installBridge() {
  window.__NILO_INVOKE__ = function (key, args) {
    var call = { key: key, args: args === undefined ? {} : JSON.parse(JSON.stringify(args)) };
    calls.push(call);
    return new Promise(function (resolve, reject) { call.resolve = resolve; call.reject = reject; });
  };
}
var listeners = [];
window.addEventListener = function (type, fn) { listeners.push({ type: type, fn: fn }); };
class HTMLAnchorElement { constructor(href, target) { this.href = href; this.target = target; } }
class HTMLAreaElement { constructor(href, target) { this.href = href; this.target = target; } }
window.HTMLAnchorElement = HTMLAnchorElement;
window.HTMLAreaElement = HTMLAreaElement;
function settle() { return new Promise(function (r) { setTimeout(r, 0); }); }
function report(v) { process.stdout.write('\nRESULT ' + JSON.stringify(v) + '\n'); }
function keys() { return calls.map(function (c) { return c.key; }); }
)JS";

// Turns a page script and a scenario into one node program, runs it in a process of its own and
// returns the reported JSON. Page state such as the permission therefore starts fresh at every
// run, even inside one test.
class PageScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip macro returns from SetUp and keeps the test body from running, so run() can rely on
    // dir_ being set.
    if (!have_node()) GTEST_SKIP() << "node is not installed";
    dir_.emplace();
  }

  // Runs prelude, (bridge,) script, then the async `scenario`; returns what it
  // reported. Any uncaught error or unhandled rejection fails the test.
  json run(std::string_view script, std::string_view scenario, bool with_bridge = true) {
    // Several tests call run() in a loop, so the counter gives each program its own name:
    // case1.js, case2.js and so on.
    const auto file = dir_->path() / ("case" + std::to_string(++count_) + ".js");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // program before node opens it. The bridge comes before the script because the notification
    // script calls it while installing. The semicolon ahead of the async function keeps it from
    // being parsed as a continuation of the text before it.
    std::ofstream(file) << kPrelude << (with_bridge ? "installBridge();\n" : "") << script
                        << "\n;(async function () {\n"
                        << scenario << "\n})().catch(function (e) { report({ harness_error: String(e && e.stack || e) }); });\n";
    std::string out;
    // The strict flag turns an unhandled rejection into an uncaught error and so a non-zero exit,
    // which is how the tests notice a promise the scripts forgot to catch. Merging stderr into the
    // pipe puts node's own error text into the failure message.
    FILE* p = ::popen(("node --unhandled-rejections=strict '" + file.string() + "' 2>&1").c_str(), "r");
    if (p == nullptr) {
      ADD_FAILURE() << "cannot start node";
      return {};
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // The loop has read to the end of the output by now; pclose waits for node and returns its
    // status, 0 for a normal exit with code 0.
    int status = ::pclose(p);
    EXPECT_EQ(status, 0) << out;
    // Searching from the back takes the last report, and the leading newline makes the marker
    // match only at the start of a line.
    auto at = out.rfind("\nRESULT ");
    if (at == std::string::npos) {
      ADD_FAILURE() << "no result from node:\n" << out;
      return {};
    }
    // Starting at at + 1 skips the marker's own newline. For "\nRESULT 5\n" found at 0, the end is
    // 9 and the text taken is 9 - 0 - 8 = 1 character, the 5. JSON.stringify escapes line breaks
    // inside strings, so the result stays on one line.
    auto end = out.find('\n', at + 1);
    // The last argument turns exceptions off: malformed text gives a discarded value instead of
    // ending the test with a throw.
    json result = json::parse(out.substr(at + 8, end - at - 8), nullptr, false);
    EXPECT_FALSE(result.is_object() && result.contains("harness_error")) << result.dump(2);
    return result;
  }

  // Stays empty until SetUp has found node, so a skipped test constructs no directory. It lives as
  // long as the fixture, which covers each run of one test.
  std::optional<test::TempDir> dir_;
  int count_ = 0;
};

// --- notification page script ---

TEST_F(PageScripts, NotificationAsksForThePermissionAtStartAndSendsEachNotification) {
  // The first call is the permission question asked during installation, so slice(1) leaves only
  // the notifications. The `title` inside the options is there to show that the constructor's
  // argument replaces it.
  json r = run(notification_page_script(), R"JS(
    var first = keys();
    var before = Notification.permission;
    var n = new Notification('Hello', { body: 'World', icon: 'i.png', tag: 't', title: 'ignored' });
    var plain = new Notification(42);
    var withoutNew = null, withoutTitle = null;
    try { Notification('x'); } catch (e) { withoutNew = e.constructor.name; }
    try { new Notification(); } catch (e) { withoutTitle = e.constructor.name; }
    report({ first: first, before: before, calls: calls.slice(1), title: n.title, body: n.body,
             isTarget: n instanceof EventTarget, sameGlobal: window.Notification === Notification,
             withoutNew: withoutNew, withoutTitle: withoutTitle });
  )JS");
  EXPECT_EQ(r["first"], json({"plugin:notification|is_permission_granted"}));
  EXPECT_EQ(r["before"], "default");
  // The recording bridge keeps a JSON copy of the arguments, so these are the values at the moment
  // of the call. The second notification had no options and sends its title alone, with 42 turned
  // into text.
  EXPECT_EQ(r["calls"], json::parse(R"([
      {"key": "plugin:notification|notify", "args": {"body": "World", "icon": "i.png", "tag": "t", "title": "Hello"}},
      {"key": "plugin:notification|notify", "args": {"title": "42"}}])"));
  EXPECT_EQ(r["title"], "Hello");
  EXPECT_EQ(r["body"], "World");
  EXPECT_EQ(r["isTarget"], true);
  EXPECT_EQ(r["sameGlobal"], true);
  // Calling a class without `new` is a TypeError by the language; the missing title is caught by
  // the script's own argument count check.
  EXPECT_EQ(r["withoutNew"], "TypeError");
  EXPECT_EQ(r["withoutTitle"], "TypeError");
}

TEST_F(PageScripts, NotificationPermissionFollowsTheStartAnswer) {
  // The left column is JavaScript pasted into the scenario, the right one the permission expected
  // afterwards. Only the booleans count as an answer, so even the text 'granted' leaves "default",
  // and a rejection changes nothing.
  const std::pair<const char*, const char*> cases[] = {
      {"calls[0].resolve(true)", "granted"},
      {"calls[0].resolve(false)", "denied"},
      {"calls[0].resolve(null)", "default"},
      {"calls[0].resolve(undefined)", "default"},
      {"calls[0].resolve('granted')", "default"},
      {"calls[0].reject('Command plugin:notification|is_permission_granted not allowed by ACL')", "default"},
  };
  for (const auto& [answer, expected] : cases) {
    // The answer is delivered through promise reactions, so the scenario has to settle before it
    // reads the permission a second time.
    json r = run(notification_page_script(),
                 std::string("var before = Notification.permission;\n") + answer +
                     ";\nawait settle();\nreport([before, Notification.permission]);");
    EXPECT_EQ(r, json({"default", expected})) << answer;
  }
}

TEST_F(PageScripts, RequestPermissionReturnsTheAnswerAndMapsPrompts) {
  // Each row holds the bridge's answer and the permission that must follow. The start question is
  // answered with false first, so the permission is "denied" before the request, and the rows
  // ending in "granted" or "default" show that the request replaced it.
  const std::tuple<const char*, const char*> cases[] = {
      {"granted", "granted"},
      {"denied", "denied"},
      {"default", "default"},
      {"prompt", "default"},
      {"prompt-with-rationale", "default"},
  };
  for (const auto& [answer, permission] : cases) {
    json r = run(notification_page_script(), std::string(R"JS(
      calls[0].resolve(false);
      await settle();
      var p = Notification.requestPermission();
      var call = calls[1];
      call.resolve(')JS") + answer + R"JS(');
      var got = await p;
      report({ key: call.key, got: got, permission: Notification.permission });
    )JS");
    EXPECT_EQ(r["key"], "plugin:notification|request_permission");
    // The page receives the answer unchanged, so "prompt" is returned as "prompt" although the
    // permission then reads "default".
    EXPECT_EQ(r["got"], answer);
    EXPECT_EQ(r["permission"], permission) << answer;
  }
}

TEST_F(PageScripts, RefusedRequestPermissionRejectsAndKeepsThePermission) {
  // A rejection passes over the handler that stores the answer, so the "granted" from the start
  // question stays. The await follows the reject in the same turn, which gives the promise a
  // handler before node could report it as unhandled.
  json r = run(notification_page_script(), R"JS(
    calls[0].resolve(true);
    await settle();
    var p = Notification.requestPermission();
    calls[1].reject('Command plugin:notification|request_permission not allowed by ACL');
    var error = null;
    try { await p; } catch (e) { error = e; }
    report({ error: error, permission: Notification.permission });
  )JS");
  EXPECT_EQ(r["error"], "Command plugin:notification|request_permission not allowed by ACL");
  EXPECT_EQ(r["permission"], "granted");
}

TEST_F(PageScripts, LateStartAnswerDoesNotOverrideARequestedPermission) {
  // Calls are numbered in the order they were made, not answered: 0 is the start question, 1 the
  // request. Settling after the late false matters, because without it the permission would be
  // read before that answer had a chance to overwrite it.
  json r = run(notification_page_script(), R"JS(
    var p = Notification.requestPermission();
    calls[1].resolve('granted');
    await p;
    calls[0].resolve(false);
    await settle();
    report(Notification.permission);
  )JS");
  EXPECT_EQ(r, "granted");
}

TEST_F(PageScripts, NotificationPermissionIsEnumerableAndReadOnly) {
  // The script's setter throws by itself, so the error appears in sloppy code too, where assigning
  // to a read-only data property would be silently ignored.
  json r = run(notification_page_script(), R"JS(
    calls[0].resolve(true);
    await settle();
    var sloppy = null, strict = null;
    try { Notification.permission = 'denied'; } catch (e) { sloppy = [e.constructor.name, e.message]; }
    try { (function () { 'use strict'; Notification.permission = 'denied'; })(); }
    catch (e) { strict = [e.constructor.name, e.message]; }
    report({ sloppy: sloppy, strict: strict, keys: Object.keys(Notification),
             permission: Notification.permission });
  )JS");
  EXPECT_EQ(r["sloppy"], json({"Error", "Readonly property"}));
  EXPECT_EQ(r["strict"], json({"Error", "Readonly property"}));
  // Static class methods are not enumerable, so requestPermission does not show up among the keys.
  EXPECT_EQ(r["keys"], json({"permission"}));
  EXPECT_EQ(r["permission"], "granted");
}

// --- dialog page script ---

TEST_F(PageScripts, AlertSendsTheMessageAsTextAndReturnsAtOnce) {
  // The results are turned into text before reporting, since JSON would write undefined inside an
  // array as null. Rejecting the three calls tests the catch in alert: without it the strict flag
  // would make node exit with an error.
  json r = run(dialog_page_script(), R"JS(
    var results = [alert('hi'), alert(5), alert({ toString: function () { return 'obj'; } })];
    // A refused call must not surface as an unhandled rejection.
    calls.forEach(function (c) { c.reject('Command plugin:dialog|message not allowed by ACL'); });
    await settle();
    report({ results: results.map(String), calls: calls.map(function (c) { return [c.key, c.args]; }) });
  )JS");
  EXPECT_EQ(r["results"], json({"undefined", "undefined", "undefined"}));
  // The conversion to text happens in the page script: the bridge's JSON copy would have kept 5 as
  // a number.
  EXPECT_EQ(r["calls"], json::parse(R"([
      ["plugin:dialog|message", {"message": "hi"}],
      ["plugin:dialog|message", {"message": "5"}],
      ["plugin:dialog|message", {"message": "obj"}]])"));
}

TEST_F(PageScripts, ConfirmResolvesWithTheAnswerOrRejectsWithTheRefusal) {
  // A refusal has to reach the caller as the bridge's own error value, unlike alert, which
  // swallows it. The number 7 also checks that the message is sent as text.
  json r = run(dialog_page_script(), R"JS(
    var yes = confirm('Sure?');
    var isPromise = yes instanceof Promise;
    await settle();
    calls[0].resolve(true);
    var answer = await yes;
    var refused = confirm(7);
    await settle();
    calls[1].reject('Command plugin:dialog|confirm not allowed by ACL');
    var error = null;
    try { await refused; } catch (e) { error = e; }
    report({ isPromise: isPromise, answer: answer, error: error,
             calls: calls.map(function (c) { return [c.key, c.args]; }) });
  )JS");
  EXPECT_EQ(r["isPromise"], true);
  EXPECT_EQ(r["answer"], true);
  EXPECT_EQ(r["error"], "Command plugin:dialog|confirm not allowed by ACL");
  EXPECT_EQ(r["calls"], json::parse(R"([["plugin:dialog|confirm", {"message": "Sure?"}],
                                        ["plugin:dialog|confirm", {"message": "7"}]])"));
}

// --- link-click page script ---

TEST_F(PageScripts, LinkClicksFollowTheOpeningRules) {
  // `click` names only what differs from a plain primary-button click; the scenario fills in 0 or
  // false for fields that are left out.
  struct Case {
    const char* name;
    json click;   // event fields and `path`: [["a"|"area"|"div", href, target], ...]
    const char* opened;  // the open_url address, or null: click left alone
  };
  auto link = [](const char* kind, const char* href, const char* target) {
    return json::array({kind, href, target});
  };
  const json blank_https = link("a", "https://example.com/x", "_blank");
  const json self_https = link("a", "https://example.com/x", "");
  // Paths are listed from the innermost node outwards, as composedPath gives them. In the row
  // where the nearest link is left alone, the inner link has no target and no key is held, so the
  // outer "_blank" link must not be opened in its place. The last row shows that the serialised
  // address is sent: scheme and host in lower case and the space as %20.
  const Case cases[] = {
      {"target _blank", {{"path", {blank_https}}}, "https://example.com/x"},
      {"same-window link", {{"path", {self_https}}}, nullptr},
      {"same-window link with Control", {{"path", {self_https}}, {"ctrlKey", true}}, "https://example.com/x"},
      {"same-window link with Shift", {{"path", {self_https}}, {"shiftKey", true}}, "https://example.com/x"},
      {"Command held", {{"path", {blank_https}}, {"metaKey", true}}, nullptr},
      {"Option held", {{"path", {blank_https}}, {"altKey", true}}, nullptr},
      {"middle button", {{"path", {blank_https}}, {"button", 1}}, nullptr},
      {"already cancelled", {{"path", {blank_https}}, {"defaultPrevented", true}}, nullptr},
      {"no link on the path", {{"path", {link("div", "", ""), link("div", "", "")}}}, nullptr},
      {"link without address", {{"path", {link("a", "", "_blank")}}}, nullptr},
      {"link inside other elements",
       {{"path", {link("div", "", ""), blank_https, link("div", "", "")}}}, "https://example.com/x"},
      {"nearest link wins",
       {{"path", {link("a", "http://inner.test/", "_blank"), link("a", "https://outer.test/", "_blank")}}},
       "http://inner.test/"},
      {"nearest link decides even when it is left alone",
       {{"path", {self_https, link("a", "https://outer.test/", "_blank")}}}, nullptr},
      {"area element", {{"path", {link("area", "https://example.com/map", "_blank")}}},
       "https://example.com/map"},
      {"mailto", {{"path", {link("a", "mailto:a@example.com", "_blank")}}}, "mailto:a@example.com"},
      {"tel", {{"path", {link("a", "tel:+123", "_blank")}}}, "tel:+123"},
      {"javascript", {{"path", {link("a", "javascript:alert(1)", "_blank")}}}, nullptr},
      {"file", {{"path", {link("a", "file:///etc/passwd", "_blank")}}}, nullptr},
      {"data", {{"path", {link("a", "data:text/html,x", "_blank")}}}, nullptr},
      {"custom scheme", {{"path", {link("a", "vozoza://auth-callback", "_blank")}}}, nullptr},
      {"unparseable address", {{"path", {link("a", "http://[bad", "_blank")}}}, nullptr},
      {"address as the URL parser writes it",
       {{"path", {link("a", "HTTPS://Example.COM/a b", "_blank")}}}, "https://example.com/a%20b"},
  };
  // One node run handles the whole table, so results are matched to cases by position. The dumped
  // JSON is also a valid JavaScript literal and can be pasted in as source.
  json table = json::array();
  for (const Case& c : cases) table.push_back(c.click);
  // The listener calls the bridge before it returns, so the calls recorded since `before` belong
  // to the current event. Each is then rejected, which checks that a refused open_url is swallowed
  // by the script.
  json r = run(link_click_page_script(), "var cases = " + table.dump() + R"JS(;
    var out = [];
    var handlers = listeners.filter(function (l) { return l.type === 'click'; });
    for (var c of cases) {
      var path = c.path.map(function (p) {
        if (p[0] === 'a') return new HTMLAnchorElement(p[1], p[2]);
        if (p[0] === 'area') return new HTMLAreaElement(p[1], p[2]);
        return { tagName: 'DIV', href: p[1], target: p[2] };
      });
      var event = {
        type: 'click', button: c.button || 0, defaultPrevented: !!c.defaultPrevented,
        metaKey: !!c.metaKey, altKey: !!c.altKey, ctrlKey: !!c.ctrlKey, shiftKey: !!c.shiftKey,
        composedPath: function () { return path; },
        preventDefault: function () { this.defaultPrevented = true; this.cancelledByScript = true; }
      };
      var before = calls.length;
      handlers.forEach(function (l) { l.fn(event); });
      var made = calls.slice(before);
      made.forEach(function (m) { m.reject('Command plugin:opener|open_url not allowed by ACL'); });
      out.push({ cancelled: !!event.cancelledByScript,
                 calls: made.map(function (m) { return [m.key, m.args]; }) });
    }
    await settle();
    report({ handlers: handlers.length, out: out });
  )JS");
  ASSERT_EQ(r["handlers"], 1);
  // Fatal on purpose: the loop below indexes the results with the table's positions and needs both
  // to have the same length.
  ASSERT_EQ(r["out"].size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const json& got = r["out"][i];
    if (cases[i].opened == nullptr) {
      // The fake event's preventDefault sets a flag of its own, so the row that starts out with
      // defaultPrevented true does not count as cancelled by the script.
      EXPECT_EQ(got["cancelled"], false) << cases[i].name;
      EXPECT_EQ(got["calls"], json::array()) << cases[i].name;
    } else {
      EXPECT_EQ(got["cancelled"], true) << cases[i].name;
      // Exactly one call is expected, with the address as its only argument.
      EXPECT_EQ(got["calls"],
                json::array({json::array({"plugin:opener|open_url", {{"url", cases[i].opened}}})}))
          << cases[i].name;
    }
  }
}

// --- all scripts without a bridge (sub-frames, documents the shell does not serve) ---

TEST_F(PageScripts, InstallAndRunQuietlyWithoutTheBridge) {
  // The three scripts share one program here, so this also checks that they can be installed side
  // by side.
  std::string all = std::string(notification_page_script()) + "\n" +
                    std::string(dialog_page_script()) + "\n" + std::string(link_click_page_script());
  // With no bridge the start question and the notify call both reject inside the script, and the
  // strict flag would fail the run if either were left without a handler. The Notification object
  // is still built, so its title can be read.
  json r = run(all, R"JS(
    var n = new Notification('x', { body: 'y' });
    var requested = null;
    try { await Notification.requestPermission(); } catch (e) { requested = 'rejected'; }
    var alerted = alert('a');
    var confirmed = null;
    try { await confirm('b'); } catch (e) { confirmed = 'rejected'; }
    var event = { button: 0, defaultPrevented: false, metaKey: false, altKey: false, ctrlKey: false,
                  shiftKey: false, composedPath: function () { return [new HTMLAnchorElement('https://e.test/', '_blank')]; },
                  preventDefault: function () { this.defaultPrevented = true; } };
    listeners.forEach(function (l) { l.fn(event); });
    await settle();
    report({ permission: Notification.permission, requested: requested, alerted: String(alerted),
             confirmed: confirmed, clickCancelled: event.defaultPrevented, title: n.title });
  )JS", /*with_bridge=*/false);
  // Neither the start question nor the request got an answer, so the initial value remains.
  EXPECT_EQ(r["permission"], "default");
  EXPECT_EQ(r["requested"], "rejected");
  EXPECT_EQ(r["alerted"], "undefined");
  EXPECT_EQ(r["confirmed"], "rejected");
  // This link would be opened if the bridge existed. The event stays uncancelled because the
  // script looks for the bridge before it calls preventDefault.
  EXPECT_EQ(r["clickCancelled"], false);
  EXPECT_EQ(r["title"], "x");
}

// EventTarget set to 3 is not a function, so Notification extends Object instead. Calling the null
// addEventListener throws while the link script installs, and its outer catch has to absorb that.
TEST_F(PageScripts, DocumentStartIsNotDisturbedByAHostileGlobal) {
  // A global the scripts rely on being unusable must not make them throw.
  json r = run(std::string("window.EventTarget = 3; window.addEventListener = null;\n") +
                   std::string(notification_page_script()) + std::string(link_click_page_script()),
               "report({ ok: true, n: new Notification('t').title });");
  // The report is the last statement of the program, so it arrives only if neither script let an
  // error escape.
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["n"], "t");
}

}  // namespace
}  // namespace nilo::desktop
