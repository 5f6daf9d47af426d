"""What the site's pages may ask of the desktop: notifications reach the
session bus and report their permission; alert, confirm and links that would
open elsewhere reach commands the application refuses, so nothing is shown
or opened; the embedded offline page may notify too; pages of any other
origin get no command at all."""
import base64
import json
import os
import re
import socket
import struct
import time
import urllib.request

import pytest

from harness.desktop import start
from harness.product import APP_NAME, OFFLINE_PAGE
from harness.wait import PATIENCE, observe, until
from harness.webserver import Response, go_on_after_load, page_html

pytestmark = pytest.mark.needs_app

NOTIFICATIONS = "org.freedesktop.Notifications"
# Where a link that must not open points: another https origin the tests serve.
ELSEWHERE = "https://127.0.0.1:47445/elsewhere"


def refusal(key):
    return f"Command {key} not allowed by ACL"


def own_windows(desktop, app):
    """Every visible top-level window of the application: a native dialog would be one more."""
    return desktop.display.windows(pid=app.pid)


# Runs right after the reporting script, before the page's own content: reads
# Notification.permission at once and then every few milliseconds until the
# answer of the start-of-page question has arrived (or `wait_ms` passed), then
# tries to change it and asks for the permission.
def permission_probe(wait_ms=15000):
    return r"""<script>
(() => {
  'use strict';
  const t0 = performance.now();
  const seen = [];
  const look = () => {
    const value = Notification.permission;
    if (!seen.length || seen[seen.length - 1].value !== value) {
      seen.push({ value: value, ms: Math.round(performance.now() - t0) });
    }
    return value;
  };
  look();
  const giveUp = Date.now() + %d;
  const poll = () => {
    if (look() === 'default' && Date.now() < giveUp) { setTimeout(poll, 5); return; }
    // A little longer: a second change would be a fault too.
    setTimeout(() => { look(); probe(); }, 300);
  };
  setTimeout(poll, 0);
  const tryTo = (f) => { try { f(); return 'no error'; } catch (e) { return { name: e.name, message: e.message }; } };
  async function probe() {
    const d = Object.getOwnPropertyDescriptor(Notification, 'permission');
    const r = { seen: seen, enumerable: !!(d && d.enumerable), inKeys: Object.keys(Notification).includes('permission') };
    r.strictSet = tryTo(() => { Notification.permission = 'granted'; });
    // A body made by Function() is sloppy code: a silently ignored assignment would show here.
    r.sloppySet = tryTo(Function("Notification.permission = 'denied';"));
    r.afterSet = Notification.permission;
    try { r.requested = { answer: await Notification.requestPermission() }; } catch (e) { r.requested = { error: String(e) }; }
    r.afterRequest = Notification.permission;
    e2eReport('permission', r);
  }
})();
</script>""" % wait_ms


def activatable_names(desktop):
    """What the test's bus would start on demand (gdbus's printed answer)."""
    return desktop.bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus.ListActivatableNames")


@pytest.mark.parametrize("server_present, expected", [(True, "granted"), (False, "denied")],
                         ids=["server-on-bus", "no-server"])
def test_notification_permission_reads_default_until_answered_and_cannot_be_set(
        desktop, site, request, server_present, expected):
    if server_present:
        request.getfixturevalue("notification_server")
    elif NOTIFICATIONS in activatable_names(desktop):
        pytest.skip("this machine's session bus would start a notification server on demand")
    site.page("/", "<h1>Site home</h1>", title="Site home", head=permission_probe())
    app, window, _ = start(desktop, site)
    r = site.wait_report(kind="permission", timeout=30, app=app)
    print(json.dumps(r["seen"]))
    values = [s["value"] for s in r["seen"]]
    assert values == ["default", expected], \
        f"Notification.permission went through {r['seen']} (ms after the page's first script)"
    assert (r["enumerable"], r["inKeys"]) == (True, True)
    readonly = {"name": "Error", "message": "Readonly property"}
    assert (r["strictSet"], r["sloppySet"]) == (readonly, readonly)
    assert r["afterSet"] == expected
    assert r["requested"] == {"answer": expected}
    assert r["afterRequest"] == expected


# Creates one notification when the page has loaded.
NOTIFY_ON_LOAD = r"""<script>
window.addEventListener('load', () => {
  const n = new Notification('Build finished', { body: 'Tea & <biscuits> \u2014 ready', tag: 'build' });
  e2eReport('notified', { title: n.title, body: n.body, isNotification: n instanceof Notification });
});
</script>"""


def test_site_page_notification_reaches_the_session_bus_with_title_and_body(desktop, site, notification_server):
    site.page("/", "<h1>Site home</h1>", title="Site home", head=NOTIFY_ON_LOAD)
    app, window, _ = start(desktop, site)
    made = site.wait_report(kind="notified", timeout=20, app=app)
    assert made["isNotification"] is True
    call = notification_server.wait_call("Notify")
    # The fake server has no "body-markup" capability: the body travels as plain text.
    assert (call["summary"], call["body"]) == ("Build finished", "Tea & <biscuits> \u2014 ready")
    assert call["app_name"] == APP_NAME
    observe(1.0)  # a second Notify for the one notification would come about now
    assert len(notification_server.calls("Notify")) == 1, notification_server.calls("Notify")


# Calls commands straight through the page bridge, one after the other, and
# reports each outcome.
def invoke_all_script(calls):
    return r"""<script>
window.addEventListener('load', async () => {
  const out = [];
  for (const [key, args] of %s) {
    try {
      out.push({ key: key, value: await window.__NILO_INVOKE__(key, args) });
    } catch (e) {
      out.push({ key: key, rejected: typeof e === 'string' ? e : String(e && e.message) });
    }
  }
  e2eReport('invoked', { outcomes: out });
});
</script>""" % json.dumps(calls)


def test_site_page_may_call_notification_commands_only(desktop, site, notification_server, url_recorder):
    calls = [
        ["plugin:dialog|message", {"message": "Hello"}],
        ["plugin:dialog|confirm", {"message": "Sure?"}],
        ["plugin:opener|open_url", {"url": ELSEWHERE}],
        ["plugin:notification|get_active", {}],
        ["plugin:notification|is_permission_granted", {}],
        ["plugin:notification|notify", {"title": "Direct", "body": "through the bridge"}],
    ]
    site.page("/", "<h1>Site home</h1>", title="Site home", head=invoke_all_script(calls))
    app, window, _ = start(desktop, site)
    outcomes = {o["key"]: o for o in site.wait_report(kind="invoked", timeout=30, app=app)["outcomes"]}
    for key in ("plugin:dialog|message", "plugin:dialog|confirm", "plugin:opener|open_url"):
        assert outcomes[key] == {"key": key, "rejected": refusal(key)}
    assert outcomes["plugin:notification|get_active"] == {"key": "plugin:notification|get_active", "value": []}
    assert outcomes["plugin:notification|is_permission_granted"]["value"] is True
    shown = notification_server.wait_call("Notify")
    assert outcomes["plugin:notification|notify"]["value"] == shown["id"]
    assert (shown["summary"], shown["body"]) == ("Direct", "through the bridge")
    url_recorder.assert_nothing_opened(wait=1.0)
    assert own_windows(desktop, app) == [window]


DIALOGS_ON_LOAD = r"""<script>
window.addEventListener('load', async () => {
  const r = {};
  // A native alert would hold the page here until someone answers it.
  r.alertReturned = String(window.alert('Hello from the site'));
  e2eReport('alerted', r);
  const answer = window.confirm('Leave this page?');
  r.isPromise = answer instanceof Promise;
  try {
    r.confirm = { value: await answer };
  } catch (e) {
    r.confirm = { rejected: typeof e === 'string' ? e : String(e && e.message) };
  }
  e2eReport('dialogs', r);
});
</script>"""


def test_alert_shows_nothing_and_confirm_is_rejected(desktop, site):
    site.page("/", "<h1>Site home</h1>", title="Site home", head=DIALOGS_ON_LOAD)
    app, window, _ = start(desktop, site)
    alerted = site.wait_report(kind="alerted", timeout=20, app=app)
    assert alerted["alertReturned"] == "undefined"
    r = site.wait_report(kind="dialogs", timeout=20, app=app)
    assert r["isPromise"] is True
    assert r["confirm"] == {"rejected": refusal("plugin:dialog|confirm")}
    # Nothing tells that no dialog will come: give one time to be mapped.
    observe(2.0)
    desktop.screenshot("after-dialogs")
    assert own_windows(desktop, app) == [window], desktop.display.describe_windows()


LINK_PAGE = r"""
<p><a id="out" href="%s" %s style="display:inline-block; padding:40px 80px; font-size:32px">Elsewhere</a></p>
<script>
(() => {
  const doc = Math.random().toString(36).slice(2);
  const link = document.getElementById('out');
  // Registered after the desktop's own click listener on window, so this sees what it did.
  window.addEventListener('click', (e) => {
    e2eReport('click', { doc: doc, defaultPrevented: e.defaultPrevented, button: e.button, ctrlKey: e.ctrlKey,
                         shiftKey: e.shiftKey, isTrusted: e.isTrusted, on: e.target.id || e.target.tagName });
    setTimeout(() => e2eReport('alive', { doc: doc }), 3000);
  });
  link.addEventListener('mouseover', () => e2eReport('hover', { doc: doc }));
  window.addEventListener('load', () => {
    const b = link.getBoundingClientRect();
    e2eReport('link', { doc: doc, x: Math.round(b.left + b.width / 2), y: Math.round(b.top + b.height / 2),
                        innerHeight: window.innerHeight });
  });
})();
</script>"""


@pytest.mark.parametrize("target, keys", [('target="_blank"', ()), ("", ("ctrl",))],
                         ids=["target-blank", "ctrl-click"])
def test_link_that_would_open_elsewhere_is_cancelled_and_nothing_opens(
        desktop, site, other_site, url_recorder, target, keys):
    site.page("/", LINK_PAGE % (ELSEWHERE, target), title="Site home")
    app, window, _ = start(desktop, site)
    link = site.wait_report(kind="link", timeout=20, app=app)
    d = desktop.display
    geometry = d.settle(window)
    # The web view fills the window's width and sits at its bottom.
    x, y = link["x"], link["y"] + geometry.height - link["innerHeight"]
    page_loads = len([r for r in site.requests if r.path == "/"])
    # The click once the page has seen the pointer over the link.
    d.run("xdotool", "mousemove", "--window", str(window), str(x), str(y))
    site.wait_report(kind="hover", timeout=PATIENCE, app=app)
    cmd = []
    for k in keys:
        cmd += ["keydown", k]
    cmd += ["click", "1"]
    for k in keys:
        cmd += ["keyup", k]
    d.run("xdotool", *cmd)
    click = site.wait_report(kind="click", timeout=PATIENCE, app=app)
    assert click["on"] == "out", f"the click landed on {click['on']}, not on the link"
    assert click["ctrlKey"] == ("ctrl" in keys)
    assert click["defaultPrevented"] is True, "the desktop's link script did not cancel the click"
    # The page says it is still there 3 s after the click, its own time;
    # whatever the click opened would have opened by then.
    alive = site.wait_report(kind="alive", timeout=PATIENCE, app=app)
    assert alive["doc"] == link["doc"], "the page was replaced"
    url_recorder.assert_nothing_opened(wait=0)
    assert len([r for r in site.requests if r.path == "/"]) == page_loads
    assert other_site.requests == []
    assert own_windows(desktop, app) == [window], d.describe_windows()
    assert d.title(window) == APP_NAME


def test_page_of_another_origin_gets_no_notification_command(desktop, site, site_alt_port, notification_server):
    # The site's host on another port: the window shows it, but it is not the site.
    site.page("/", "<p>home</p>" + go_on_after_load(site_alt_port.url("/elsewhere")), title="Site home")
    calls = [["plugin:notification|notify", {"title": "Direct", "body": "from elsewhere"}],
             ["plugin:notification|is_permission_granted", {}]]
    site_alt_port.page("/elsewhere", "<p>elsewhere</p>", title="Elsewhere",
                       head=permission_probe(3000) + NOTIFY_ON_LOAD + invoke_all_script(calls))
    app, window, _ = start(desktop, site)
    r = site_alt_port.wait_report(kind="permission", timeout=45, app=app)
    # No answer ever comes: the permission stays "default", and asking for it is refused.
    assert [s["value"] for s in r["seen"]] == ["default"]
    assert r["requested"] == {"error": refusal("plugin:notification|request_permission")}
    site_alt_port.wait_report(kind="notified", timeout=PATIENCE, app=app)
    outcomes = site_alt_port.wait_report(kind="invoked", timeout=PATIENCE, app=app)["outcomes"]
    assert outcomes == [{"key": k, "rejected": refusal(k)} for k, _ in calls]
    observe(1.0)  # a Notify of the page's notification would be on the bus by now
    assert notification_server.calls("Notify") == []


# --- the embedded offline page ------------------------------------------------
# No test can put script into the application's own pages from outside, so
# this one drives WebKit's remote inspector, which WebKitGTK opens on an
# address given in WEBKIT_INSPECTOR_HTTP_SERVER: a page listing the inspectable
# pages, and a WebSocket per page that speaks the inspector protocol. The
# expressions run in the page's own world, where the page's scripts run.

def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebSocket:
    """Just enough of a WebSocket client (RFC 6455) for text messages."""

    def __init__(self, host, port, path, timeout=10):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {path} HTTP/1.1\r\nHost: {host}:{port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError(f"the inspector closed the connection during the handshake: {data!r}")
            data += chunk
        head, self._buf = data.split(b"\r\n\r\n", 1)
        if not head.startswith(b"HTTP/1.1 101"):
            raise ConnectionError(f"the inspector refused the WebSocket: {head!r}")

    def close(self):
        self.sock.close()

    def send(self, text):
        data = text.encode()
        n = len(data)
        if n < 126:
            header = struct.pack(">BB", 0x81, 0x80 | n)
        elif n < 1 << 16:
            header = struct.pack(">BBH", 0x81, 0x80 | 126, n)
        else:
            header = struct.pack(">BBQ", 0x81, 0x80 | 127, n)
        mask = os.urandom(4)  # a client masks every frame
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def _read(self, n):
        while len(self._buf) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("the inspector closed the connection")
            self._buf += chunk
        out, self._buf = self._buf[:n], self._buf[n:]
        return out

    def recv(self, timeout):
        self.sock.settimeout(timeout)
        message = b""
        while True:
            b0, b1 = self._read(2)
            n = b1 & 0x7F
            if n == 126:
                (n,) = struct.unpack(">H", self._read(2))
            elif n == 127:
                (n,) = struct.unpack(">Q", self._read(8))
            mask = self._read(4) if b1 & 0x80 else None
            data = self._read(n)
            if mask:
                data = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
            opcode = b0 & 0x0F
            if opcode == 8:
                raise ConnectionError("the inspector closed the connection")
            if opcode in (9, 10):  # ping, pong
                continue
            message += data
            if b0 & 0x80:
                return message.decode()


class PageInspector:
    """Evaluates expressions in the page the application's window shows."""

    def __init__(self, port, page_url, timeout=PATIENCE):
        self.port = port
        path = self._socket_path(page_url, timeout)
        self.ws = WebSocket("127.0.0.1", port, path)
        self.target = None
        self.next_id = 0
        deadline = time.monotonic() + timeout
        while self.target is None:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("the inspector announced no page target")
            msg = json.loads(self.ws.recv(left))
            if msg.get("method") == "Target.targetCreated":
                self.target = msg["params"]["targetInfo"]["targetId"]

    def _socket_path(self, page_url, timeout):
        deadline = time.monotonic() + timeout
        listing = ""
        while time.monotonic() < deadline:
            try:
                listing = urllib.request.urlopen(f"http://127.0.0.1:{self.port}/", timeout=5).read().decode()
            except OSError:
                listing = ""
            for url, path in re.findall(r'class="targeturl">([^<]*)</div>.*?(/socket/\d+/\d+/WebPage)', listing):
                if url == page_url:
                    return path
            time.sleep(0.2)
        raise TimeoutError(f"the inspector lists no page at {page_url}: {listing[-600:]!r}")

    def evaluate(self, expression, timeout=PATIENCE):
        """The expression's value (JSON-able values only)."""
        self.next_id += 1
        inner = json.dumps({"id": self.next_id, "method": "Runtime.evaluate",
                            "params": {"expression": expression, "returnByValue": True}})
        self.ws.send(json.dumps({"id": self.next_id, "method": "Target.sendMessageToTarget",
                                 "params": {"targetId": self.target, "message": inner}}))
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"no answer to {expression!r}")
            msg = json.loads(self.ws.recv(left))
            if msg.get("method") != "Target.dispatchMessageFromTarget":
                continue
            answer = json.loads(msg["params"]["message"])
            if answer.get("id") != self.next_id:
                continue
            if "error" in answer:
                raise RuntimeError(f"{expression!r}: {answer['error']}")
            result = answer["result"]
            if result.get("wasThrown"):
                raise RuntimeError(f"{expression!r} threw: {result['result']}")
            return result["result"].get("value")

    def call(self, key, args, timeout=PATIENCE):
        """Calls a command through the page bridge; {"value": v} or {"rejected": message}."""
        self.evaluate("window.__e2eCall = null; window.__NILO_INVOKE__(%s, %s).then("
                      "(v) => { window.__e2eCall = { value: v }; },"
                      "(e) => { window.__e2eCall = { rejected: typeof e === 'string' ? e : String(e && e.message) }; });"
                      " 'called'" % (json.dumps(key), json.dumps(args)))
        deadline = time.monotonic() + timeout
        while True:
            got = self.evaluate("window.__e2eCall")
            if got is not None:
                return got
            if time.monotonic() > deadline:
                raise TimeoutError(f"{key} gave no answer within {timeout:.0f}s")
            time.sleep(0.05)

    def close(self):
        self.ws.close()


def test_embedded_offline_page_may_notify_and_nothing_else(desktop, site, notification_server, url_recorder):
    # The site sends the window to the offline page (the window admits it) and
    # from then on answers too slowly for the page's reachability check, so
    # the offline page stays.
    first = page_html("<p>home</p>" + go_on_after_load(OFFLINE_PAGE), title="Site home").encode()
    served = []

    def home(req):
        served.append(req)
        return Response(body=first, delay=0 if len(served) == 1 else 30)
    site.route("/", home)
    port = free_port()
    app, window, _ = start(desktop, site, extra_env={"WEBKIT_INSPECTOR_HTTP_SERVER": f"127.0.0.1:{port}"})
    page = PageInspector(port, OFFLINE_PAGE)
    try:
        assert page.evaluate("location.href") == OFFLINE_PAGE
        # Its start-of-page question gets its answer.
        until(lambda: page.evaluate("Notification.permission") == "granted",
              what="the offline page's notification permission to be granted", owner=app, step=0.1)
        page.evaluate("new Notification('From the offline page', { body: 'still offline' }); 'made'")
        shown = notification_server.wait_call("Notify")
        assert (shown["summary"], shown["body"], shown["app_name"]) == ("From the offline page", "still offline", APP_NAME)
        assert page.call("plugin:notification|get_active", {}) == {"value": []}
        for key, args in (("plugin:dialog|message", {"message": "Hello"}),
                          ("plugin:opener|open_url", {"url": ELSEWHERE})):
            assert page.call(key, args) == {"rejected": refusal(key)}
        assert page.evaluate("location.href") == OFFLINE_PAGE, "the offline page went away during the test"
    finally:
        page.close()
    url_recorder.assert_nothing_opened(wait=1.0)
    assert own_windows(desktop, app) == [window]
