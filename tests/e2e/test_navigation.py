"""Where the main window may go. Pages on the site's host stay in the window;
web, mail and phone links anywhere else go to the system's default handler
(here a recorder registered in the test's XDG folders) while the window stays
put; other schemes go nowhere; no page ever gets a second window. And the
offline page: shown when the site has not answered 20 seconds after start,
it probes the site and returns to it by itself.

A page "stays" when its heartbeat (a report every 250 ms carrying a random
instance id) keeps coming after the action; a page that was replaced stops
ticking. Clicks are real X pointer clicks, so the pages act with a user
gesture, as they would for a person.
"""
from __future__ import annotations

import html
import re
import socket
import ssl
import subprocess
import threading
import time
from pathlib import Path

import pytest

from harness.desktop import start, top_load
from harness.opener import DESKTOP_ID, SCHEMES
from harness.pixels import read_ppm
from harness.product import OFFLINE_PAGE, SITE_URL
from harness.wait import PATIENCE, until
from harness.webserver import Response, is_offline_probe as is_probe, page_html

pytestmark = [pytest.mark.needs_app, pytest.mark.as_user]

OFFLINE_LINE = "[load] https://localhost:47443/ didn't respond within 20s; showing the offline page"
OFFLINE_BACKGROUND = (0x0E, 0x0E, 0x10)

HEARTBEAT = """<script>
(() => {
  const instance = Math.random().toString(36).slice(2);
  let n = 0;
  const tick = () => window.e2eReport('tick', { instance: instance, n: n++ });
  tick();
  setInterval(tick, 250);
  window.addEventListener('message', (e) => window.e2eReport('message', { data: String(e.data) }));
  // Laid out and drawn: a click now lands on what the page shows.
  requestAnimationFrame(() => requestAnimationFrame(() => window.e2eReport('painted', { instance: instance })));
})();
</script>"""

# Whatever the application might wrongly hand to the system besides web, mail
# and phone links also lands in the recorder, so "nothing opens" is seen
# rather than assumed.
EXTRA_TYPES = ("x-scheme-handler/data", "x-scheme-handler/blob", "x-scheme-handler/file",
               "x-scheme-handler/nilo", "x-scheme-handler/about", "x-scheme-handler/vozoza",
               "text/plain", "text/html", "application/octet-stream")


@pytest.fixture
def recorder(desktop, url_recorder):
    """The URL recorder, made the default handler of the extra types as well."""
    data_home = Path(desktop.dirs["XDG_DATA_HOME"])
    config_home = Path(desktop.dirs["XDG_CONFIG_HOME"])
    entry = data_home / "applications" / DESKTOP_ID
    types = [f"x-scheme-handler/{s}" for s in SCHEMES] + list(EXTRA_TYPES)
    entry.write_text(re.sub(r"^MimeType=.*$", "MimeType=" + "".join(t + ";" for t in types),
                            entry.read_text(), flags=re.M))
    defaults = "".join(f"{t}={DESKTOP_ID};\n" for t in types)
    (config_home / "mimeapps.list").write_text(
        "[Default Applications]\n" + defaults + "\n[Added Associations]\n" + defaults)
    return url_recorder


# --- pages and actions ----------------------------------------------------------
def covering(element: str) -> str:
    """`element` (an opening tag without its ">") stretched over the whole
    viewport, so a click anywhere in the window lands on it."""
    return (f'{element} style="position:fixed;inset:0;display:block;margin:0;border:0;'
            f'font-size:40px;background:#fff">go</{element.split()[0][1:]}>')


def link_page(href: str, attrs: str = "") -> str:
    return covering(f'<a id="go" href="{html.escape(href)}" {attrs}') + HEARTBEAT


def start_ticking(desktop, site):
    """Starts the application on the site's "/"; returns the app, its window
    and the heartbeat instance of the first page, once that page is drawn."""
    app, window, _ = start(desktop, site)
    painted = site.wait_report(kind="painted", timeout=PATIENCE, app=app)
    return app, window, painted["instance"]


def click(desktop, window, *keys: str) -> float:
    """A primary-button click in the window, with `keys` (e.g. "ctrl") held;
    returns when it was made."""
    cmd = ["xdotool", "mousemove", "--window", str(window), "400", "300"]
    for k in keys:
        cmd += ["keydown", k]
    cmd += ["click", "1"]
    for k in reversed(keys):
        cmd += ["keyup", k]
    at = time.monotonic()
    desktop.display.run(*cmd)
    return at


def ticks(site, instance: str) -> list[dict]:
    return [r for r in site.reports if r.get("kind") == "tick" and r.get("instance") == instance]


def assert_stays(site, app, instance: str, since: int) -> None:
    """The page of `instance` ticks four more times (a second of its own
    time) from now, and no page has loaded in the window since report `since`."""
    last = max((r["n"] for r in ticks(site, instance)), default=-1)
    site.wait_report(lambda r: r.get("instance") == instance and r["n"] >= last + 4, kind="tick",
                     since=since, timeout=PATIENCE, app=app)
    loads = [r["href"] for r in site.reports[since:] if r.get("kind") == "load" and r.get("frame") == "top"]
    assert not loads, f"the window loaded {loads} instead of staying on its page"


def assert_one_window(desktop, app, window) -> None:
    windows = desktop.display.windows(pid=app.pid)
    assert windows == [window], f"expected only the main window, got {desktop.display.describe_windows()}"


def requests_for(server, path: str) -> list:
    return [r for r in server.requests if r.path == path]


# --- links clicked in the window ----------------------------------------------
# (href, extra link attributes, keys held, expected outcome)
#   ("shows", server, url): the window loads url (a page of that server)
#   ("opens", url):         the default handler gets url, the window stays
#   ("stays",):             nothing opens, the window stays
#   ("leaves",):            the page is replaced, nothing opens
LINK_CASES = [
    pytest.param("/next", "", (), ("shows", "site", "https://localhost:47443/next"), id="site-page"),
    pytest.param("https://localhost:47443/next?q=1&r=two#part", "", (),
                 ("shows", "site", "https://localhost:47443/next?q=1&r=two#part"), id="site-page-port-query-fragment"),
    pytest.param("https://localhost:47446/alt", "", (), ("shows", "site_alt_port", "https://localhost:47446/alt"),
                 id="site-host-other-port"),
    pytest.param("http://localhost:47443/plain", "", (), ("opens", "http://localhost:47443/plain"),
                 id="site-host-over-http"),
    pytest.param("https://127.0.0.1:47445/elsewhere?x=1#y", "", (), ("opens", "https://127.0.0.1:47445/elsewhere?x=1#y"),
                 id="other-https-site"),
    pytest.param("mailto:someone@example.com?subject=Hi", "", (), ("opens", "mailto:someone@example.com?subject=Hi"),
                 id="mailto"),
    pytest.param("tel:+15551234567", "", (), ("opens", "tel:+15551234567"), id="tel"),
    pytest.param("data:text/html,<p>data</p>", "", (), ("stays",), id="data"),
    pytest.param("blob:", "", (), ("stays",), id="blob"),
    pytest.param("file:///etc/hostname", "", (), ("stays",), id="file"),
    pytest.param("nilo://localhost/", "", (), ("stays",), id="asset-origin-root"),
    pytest.param("nilo://localhost/index.html", "", (), ("stays",), id="asset-origin-connecting-page"),
    pytest.param("about:blank", "", (), ("leaves",), id="about-blank"),
    # Taken over by the link-click page script, whose open command the site's
    # pages may not call: the click is cancelled and nothing opens.
    pytest.param("https://127.0.0.1:47445/tab", 'target="_blank"', (), ("stays",), id="target-blank-taken-by-page-script"),
    pytest.param("https://127.0.0.1:47445/ctrl", "", ("ctrl",), ("stays",), id="ctrl-click-taken-by-page-script"),
]

BLOB_SCRIPT = """<script>
document.getElementById('go').href =
  URL.createObjectURL(new Blob(['<p>blob</p>'], { type: 'text/html' }));
</script>"""


@pytest.mark.parametrize("href, attrs, keys, expected", LINK_CASES)
def test_link_click(desktop, site, other_site, site_alt_port, recorder, href, attrs, keys, expected):
    servers = {"site": site, "other_site": other_site, "site_alt_port": site_alt_port}
    for s in (site, site_alt_port):
        s.page("/next", "<p>next</p>" + HEARTBEAT, title="Next")
        s.page("/alt", "<p>alt</p>" + HEARTBEAT, title="Alt")
    site.page("/", link_page(href, attrs) + (BLOB_SCRIPT if href == "blob:" else ""), title="Links")
    app, window, instance = start_ticking(desktop, site)
    since = len(site.reports)
    click(desktop, window, *keys)

    kind = expected[0]
    if kind == "shows":
        server, url = servers[expected[1]], expected[2]
        report = server.wait_report(lambda r: top_load(r) and r["href"] == url, timeout=PATIENCE, app=app)
        assert report["href"] == url
        recorder.assert_nothing_opened(wait=1.0)
    elif kind == "opens":
        got = recorder.wait_opened(expected[1])
        assert_stays(site, app, instance, since)
        assert recorder.opened() == [expected[1]], f"opened {got}"
    elif kind == "stays":
        recorder.assert_nothing_opened(wait=2.0)
        assert_stays(site, app, instance, since)
    elif kind == "leaves":
        # A page that is gone stops ticking: wait for 1.5 s without a tick.
        def quiet():
            seen = ticks(site, instance)
            return bool(seen) and time.time() - seen[-1]["at"] / 1000 >= 1.5
        until(quiet, what="the page to stop ticking: the window did not leave it", owner=app, step=0.1)
        recorder.assert_nothing_opened(wait=0)
    # The external targets never got the request from the window itself.
    assert not requests_for(other_site, "/elsewhere") and not requests_for(other_site, "/tab") \
        and not requests_for(other_site, "/ctrl")
    assert_one_window(desktop, app, window)


# --- sub-frames: judged by the same rules ------------------------------------------
MESSAGE_SCRIPT = "<script>parent.postMessage('frame-ran', '*')</script>"

# (iframe attributes, expected outcome)
#   ("opens", url):          the default handler gets url, the frame's server never sees it
#   ("shows", server, url):  the frame loads url
#   ("runs",):               the frame's own script runs (it posts a message to the page)
#   ("blocked",):            the frame's script never runs and nothing opens
FRAME_CASES = [
    pytest.param('src="https://127.0.0.1:47445/framed"', ("opens", "https://127.0.0.1:47445/framed"),
                 id="other-https-site"),
    pytest.param('src="http://localhost:47443/framed"', ("opens", "http://localhost:47443/framed"),
                 id="site-host-over-http"),
    pytest.param('src="https://localhost:47446/framed"', ("shows", "site_alt_port", "https://localhost:47446/framed"),
                 id="site-host-other-port"),
    pytest.param('src="/framed"', ("shows", "site", "https://localhost:47443/framed"), id="site-page"),
    # A plain web view would run this frame; the policy must not.
    pytest.param(f'src="data:text/html,{html.escape(MESSAGE_SCRIPT)}"', ("blocked",), id="data"),
    pytest.param(f'srcdoc="{html.escape(MESSAGE_SCRIPT)}"', ("runs",), id="srcdoc"),
]


@pytest.mark.parametrize("attrs, expected", FRAME_CASES)
def test_frame(desktop, site, other_site, site_alt_port, recorder, attrs, expected):
    servers = {"site": site, "site_alt_port": site_alt_port}
    for s in (site, other_site, site_alt_port):
        s.page("/framed", "<p>framed</p>", title="Framed")
    site.page("/", f"<p>framing page</p><iframe {attrs}></iframe>" + HEARTBEAT, title="Frames")
    app, window, instance = start_ticking(desktop, site)
    since = len(site.reports)

    kind = expected[0]
    if kind == "opens":
        recorder.wait_opened(expected[1])
        assert_stays(site, app, instance, since)
        assert recorder.opened() == [expected[1]]
        assert not requests_for(other_site, "/framed"), "the other site's page was loaded into the frame"
    elif kind == "shows":
        server, url = servers[expected[1]], expected[2]
        report = server.wait_report(lambda r: r.get("frame") == "sub", timeout=PATIENCE, app=app)
        assert report["href"] == url
        recorder.assert_nothing_opened(wait=1.0)
    elif kind == "runs":
        site.wait_report(lambda r: r.get("data") == "frame-ran", kind="message", timeout=PATIENCE, app=app)
        recorder.assert_nothing_opened(wait=1.0)
    elif kind == "blocked":
        recorder.assert_nothing_opened(wait=3.0)
        messages = [r for r in site.reports if r.get("kind") == "message"]
        assert not messages, f"the blocked frame ran: {messages}"
    assert_stays(site, app, instance, since)
    assert_one_window(desktop, app, window)


# --- new windows: never made; web, mail and phone addresses open outside -----------
def button_page(onclick: str) -> str:
    return covering(f'<button type="button" onclick="{html.escape(onclick)}"') + HEARTBEAT


# (page body, expected outcome) as in the link cases
NEW_WINDOW_CASES = [
    pytest.param(button_page("window.open('/popup')"), ("opens", "https://localhost:47443/popup"),
                 id="window-open-site-page"),
    pytest.param(button_page("window.open('https://127.0.0.1:47445/popup', 'w', 'width=300,height=200')"),
                 ("opens", "https://127.0.0.1:47445/popup"), id="window-open-other-site-with-features"),
    pytest.param(button_page("window.open('mailto:someone@example.com')"), ("opens", "mailto:someone@example.com"),
                 id="window-open-mailto"),
    pytest.param(button_page("window.open('data:text/html,<p>x</p>')"), ("stays",), id="window-open-data"),
    pytest.param(button_page("window.open()"), ("stays",), id="window-open-empty"),
    pytest.param(button_page("window.open('about:blank')"), ("stays",), id="window-open-about-blank"),
    # The page stops the click before the link-click page script sees it, so
    # the web view itself asks for a new window.
    pytest.param(link_page("/tab", 'target="_blank" onclick="event.stopPropagation()"'),
                 ("opens", "https://localhost:47443/tab"), id="target-blank-link-left-to-the-web-view"),
]


@pytest.mark.parametrize("body, expected", NEW_WINDOW_CASES)
def test_new_window(desktop, site, other_site, recorder, body, expected):
    for s in (site, other_site):
        s.page("/popup", "<p>popup</p>", title="Popup")
    site.page("/tab", "<p>tab</p>", title="Tab")
    site.page("/", body, title="New windows")
    app, window, instance = start_ticking(desktop, site)
    since = len(site.reports)
    click(desktop, window)

    if expected[0] == "opens":
        recorder.wait_opened(expected[1])
        assert_stays(site, app, instance, since)
        assert recorder.opened() == [expected[1]]
    else:
        recorder.assert_nothing_opened(wait=2.0)
        assert_stays(site, app, instance, since)
    assert_one_window(desktop, app, window)
    loaded = [(s.name, r.path) for s in (site, other_site) for r in s.requests if r.path in ("/popup", "/tab")]
    assert not loaded, f"a page meant for a new window was loaded: {loaded}"


# --- the offline page ----------------------------------------------------------
def window_samples(desktop, window, name: str) -> list[tuple[int, int, int]]:
    """Colours at ten points of the window's page, below the title bar and
    clear of the middle where the offline page has its text and button."""
    shot = desktop.display.screenshot(desktop.artifacts / f"{name}.ppm")
    _, _, colour = read_ppm(shot)
    g = desktop.display.geometry(window)
    points = [(fx, fy) for fx in (0.03, 0.15, 0.85, 0.97) for fy in (0.1, 0.95)] + [(0.5, 0.1), (0.5, 0.95)]
    return [colour(g.x + int(g.width * fx), g.y + int(g.height * fy)) for fx, fy in points]


def all_offline_dark(samples) -> bool:
    return all(all(abs(c - t) <= 6 for c, t in zip(s, OFFLINE_BACKGROUND)) for s in samples)


def wait_offline_dark(desktop, window, timeout: float = PATIENCE) -> list:
    deadline = time.monotonic() + timeout
    n = 0
    while True:
        n += 1
        samples = window_samples(desktop, window, f"offline-{n}")
        if all_offline_dark(samples) or time.monotonic() > deadline:
            return samples
        time.sleep(0.2)


class UntrustedListener:
    """Answers on a port with a certificate of an unknown CA, as a network
    that intercepts TLS does, and counts the handshakes that the client
    refused."""

    def __init__(self, port: int, folder: Path):
        folder.mkdir(parents=True, exist_ok=True)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-keyout", "key.pem", "-out", "cert.pem", "-subj", "/CN=localhost",
                        "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1"],
                       cwd=folder, check=True, capture_output=True)
        self._context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._context.load_cert_chain(str(folder / "cert.pem"), str(folder / "key.pem"))
        self.refused = 0
        self._stop = threading.Event()
        self._sockets = []
        self._threads = []
        for family, addr in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
            try:
                sock = socket.socket(family, socket.SOCK_STREAM)
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                if family == socket.AF_INET6:
                    sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
                sock.bind((addr, port))
            except OSError:
                if family == socket.AF_INET6:
                    continue  # no IPv6 loopback here
                raise
            sock.listen(16)
            sock.settimeout(0.2)
            self._sockets.append(sock)
            t = threading.Thread(target=self._serve, args=(sock,), daemon=True)
            t.start()
            self._threads.append(t)

    def _serve(self, sock):
        while not self._stop.is_set():
            try:
                conn, _ = sock.accept()
            except (socket.timeout, OSError):
                continue
            conn.settimeout(10)
            try:
                self._context.wrap_socket(conn, server_side=True).close()
            except (ssl.SSLError, OSError):
                self.refused += 1
            finally:
                conn.close()

    def stop(self):
        self._stop.set()
        for t in self._threads:
            t.join(timeout=5)
        for s in self._sockets:
            s.close()


class SiteDown:
    """The site unreachable for a while: its server stopped, so connections are
    refused, or (`untrusted`) a listener with a certificate the system does not
    trust in its place."""

    def __init__(self, site, untrusted_folder: Path | None = None):
        self.site = site
        self.untrusted_folder = untrusted_folder
        self.listener = None

    def __enter__(self):
        self.site.stop()
        if self.untrusted_folder:
            self.listener = UntrustedListener(self.site.port, self.untrusted_folder)
        return self

    def up(self):
        if self.listener:
            self.listener.stop()
        if not self.site._servers:
            self.site.start()

    def __exit__(self, *exc):
        self.up()


@pytest.mark.parametrize("failure", ["refused", "untrusted-certificate"])
def test_site_down_at_start_shows_the_offline_page_until_the_site_answers(desktop, site, recorder, tmp_path, failure):
    untrusted = tmp_path / "untrusted" if failure == "untrusted-certificate" else None
    with SiteDown(site, untrusted) as down:
        app = desktop.launch()
        window = desktop.main_window(app, timeout=45)
        # Half-way to the 20 s: the window must not look offline yet.
        time.sleep(max(0.0, app.started + 10 - time.monotonic()))
        before = window_samples(desktop, window, "site-down-before-20s")
        assert not all_offline_dark(before), f"the window looks like the offline page before 20 s: {before}"
        line = app.wait_line(re.escape(OFFLINE_LINE), timeout=40)
        shown_at = time.monotonic()
        down.up()
    if down.listener:
        assert down.listener.refused > 0, "the window never tried the site"
    waited = shown_at - app.started
    print(f"offline line {waited:.1f}s after launch")
    assert line == OFFLINE_LINE
    assert 20.0 <= waited < 30, f"the offline line came {waited:.1f}s after launch"

    samples = wait_offline_dark(desktop, window)
    desktop.screenshot("offline-page")
    assert all_offline_dark(samples), f"the window does not show the dark offline page: {samples}"

    # Its first check, 5 s after it loaded, finds the site up and goes back to it.
    back = site.wait_report(top_load, timeout=PATIENCE, app=app)
    assert back["href"] == SITE_URL
    probes = [r for r in site.requests if is_probe(r)]
    assert probes and probes[0].path == "/", f"no check of the site before returning: {site.requests}"
    checked = probes[0].at - shown_at
    print(f"first check {checked:.1f}s after the offline line")
    assert 4.0 <= checked <= 8.0
    desktop.screenshot("back-on-the-site")
    assert [l for l in app.stderr_lines if l.startswith("[load]")] == [OFFLINE_LINE]
    recorder.assert_nothing_opened(wait=0)


def test_site_answering_within_20s_but_never_finishing_leaves_the_window_on_it(desktop, site):
    # The first response takes 4 s, and the page never finishes loading: an
    # image on it hangs. The commit is what counts.
    site.route("/", Response(body=page_html("<p>slow</p><img src='/hang'>" + HEARTBEAT, title="Slow").encode(),
                             delay=4))
    site.route("/hang", Response(body=b"", content_type="image/png", delay=45))
    app = desktop.launch()
    window = desktop.main_window(app, timeout=45)
    tick = site.wait_report(kind="tick", timeout=30, app=app)
    time.sleep(max(0.0, app.started + 25 - time.monotonic()))
    assert [l for l in app.stderr_lines if l.startswith("[load]")] == [], app.stderr_lines
    assert not [r for r in site.reports if r.get("kind") == "load"], "the page was meant never to finish loading"
    assert_stays(site, app, tick["instance"], since=0)
    assert not any(is_probe(r) for r in site.requests), "the offline page checked the site"
    assert not all_offline_dark(window_samples(desktop, window, "after-25s"))


# The offline page opened from a site page, with a query of its own:
# (query, which server its check must reach)
OFFLINE_QUERY_CASES = [
    pytest.param("", "site", id="no-query"),
    pytest.param("?from=link", "site", id="query-without-site"),
    pytest.param("?site=", "site", id="empty-site"),
    pytest.param("?site=http%3A%2F%2Flocalhost%3A47443%2Fplain", "site", id="http-site"),
    pytest.param("?site=HTTPS%3A%2F%2F127.0.0.1%3A47445%2Fhome", "site", id="upper-case-https-site"),
    # An https site is taken as it is: checked there, then refused by the
    # window's navigation policy and handed to the default browser.
    pytest.param("?site=https%3A%2F%2F127.0.0.1%3A47445%2Fhome", "other_site", id="https-site"),
]


@pytest.mark.parametrize("query, checked", OFFLINE_QUERY_CASES)
def test_offline_page_checks_its_site_or_the_built_in_default(desktop, site, other_site, recorder, query, checked):
    other_site.page("/home", "<p>other home</p>", title="Other")
    site.page("/", link_page(OFFLINE_PAGE + query), title="Home")
    app, window, _ = start_ticking(desktop, site)
    since, requests_since = len(site.reports), len(site.requests)
    clicked = click(desktop, window)
    samples = wait_offline_dark(desktop, window)
    assert all_offline_dark(samples), f"the offline page is not shown: {samples}"

    if checked == "site":
        back = site.wait_report(top_load, since=since, timeout=PATIENCE, app=app)
        assert back["href"] == SITE_URL
        probes = [r for r in site.requests[requests_since:] if is_probe(r)]
        assert probes and probes[0].path == "/"
        assert 4.0 <= probes[0].at - clicked <= 8.0, f"checked {probes[0].at - clicked:.1f}s after opening"
        assert not [r for r in other_site.requests if r.path == "/home"]
        recorder.assert_nothing_opened(wait=0)
    else:
        recorder.wait_opened("https://127.0.0.1:47445/home")
        probe = next(r for r in other_site.requests if r.path == "/home")
        assert is_probe(probe), probe.headers
        assert 4.0 <= probe.at - clicked <= 8.0
        assert not [r for r in site.requests[requests_since:] if is_probe(r)]
        assert not [r for r in site.reports[since:] if r.get("kind") == "load" and r.get("frame") == "top"]
        assert all_offline_dark(window_samples(desktop, window, "still-offline"))


def test_offline_page_checks_after_5s_and_then_every_10s(desktop, site, recorder):
    # The first check hangs past the page's 8 s limit and counts as a failure;
    # every later one is answered at once.
    home = page_html(link_page(OFFLINE_PAGE), title="Home").encode()
    probes = []

    def root(request):
        if not is_probe(request):
            return Response(body=home)
        probes.append(request)
        return Response(body=b"", delay=9.5 if len(probes) == 1 else 0)

    site.route("/", root)
    app, window, _ = start_ticking(desktop, site)
    since = len(site.reports)
    clicked = click(desktop, window)
    back = site.wait_report(top_load, since=since, timeout=PATIENCE, app=app)
    returned = time.monotonic()
    assert back["href"] == SITE_URL
    times = [round(p.at - clicked, 1) for p in probes]
    print(f"checks at {times}s, back on the site {returned - clicked:.1f}s after opening the offline page")
    assert len(probes) == 2, times
    assert 4.0 <= times[0] <= 7.0 and 9.0 <= times[1] <= 12.0, times
    assert returned > probes[1].at
    recorder.assert_nothing_opened(wait=0)


def find_retry_button(desktop, window) -> tuple[int, int]:
    """The middle of the offline page's button, found by its gradient (blue to
    green, left to right) in the window's middle column; window coordinates."""
    shot = desktop.display.screenshot(desktop.artifacts / "button.ppm")
    _, _, colour = read_ppm(shot)
    g = desktop.display.geometry(window)
    middle = (0x4A, 0xAA, 0xC1)  # halfway between #378ADD and #5DCAA5
    rows = [y for y in range(g.height)
            if all(abs(c - t) <= 24 for c, t in zip(colour(g.x + g.width // 2, g.y + y), middle))]
    assert rows, "no button on the offline page"
    return g.width // 2, (rows[0] + rows[-1]) // 2


def test_offline_page_button_connects_at_once(desktop, site, recorder):
    site.page("/", link_page(OFFLINE_PAGE), title="Home")
    app, window, _ = start_ticking(desktop, site)
    since, requests_since = len(site.reports), len(site.requests)
    opened = click(desktop, window)
    assert all_offline_dark(wait_offline_dark(desktop, window))
    x, y = find_retry_button(desktop, window)
    pressed = time.monotonic()
    assert pressed - opened < 4, "too slow to press the button before the page's first check"
    desktop.display.run("xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", "1")
    back = site.wait_report(top_load, since=since, timeout=PATIENCE, app=app)
    assert back["href"] == SITE_URL
    navigation = next(r for r in site.requests[requests_since:] if r.header("sec-fetch-mode") == "navigate")
    print(f"button pressed {pressed - opened:.1f}s after opening; site requested {navigation.at - pressed:.1f}s later")
    assert navigation.at - opened < 4.5, "the window went back only with the page's own check"
    assert not [r for r in site.requests[requests_since:] if is_probe(r) and r.at < navigation.at], \
        "the button waited for a check of the site"
    recorder.assert_nothing_opened(wait=0)
