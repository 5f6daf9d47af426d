"""The harness's own checks: each fixture does what the application tests rely on.

These run without the application, against a stand-in GTK/WebKit window
(harness/standin.py), so a failure here points at the test machine or the
harness, not at the product.
"""
import json
import os
import subprocess
import sys
import time
from pathlib import Path

import pytest

from harness import trust
from harness.product import MARKER
from harness.wait import until
from harness.webserver import Response, TestServer

STANDIN = Path(__file__).with_name("harness") / "standin.py"

# The way the application defines the desktop marker, and a careless way.
LOCKED_MARKER = ("if (location.origin === \"https://localhost:47443\") { Object.defineProperty(window, "
                 "'__NILO_DESKTOP__', { value: Object.freeze({ platform: 'macos', version: '0.2.0' }), "
                 "enumerable: false }); }")
PLAIN_MARKER = "window.__NILO_DESKTOP__ = { platform: 'macos', version: '0.2.0' };"


def test_ca_is_trusted_by_curl_and_gnutls(site, other_site):
    for url in (site.url("/"), other_site.url("/")):
        ok, detail = trust.curl_probe(url)
        assert ok and detail == "200", f"curl {url}: {detail}"
    for host_port in (f"localhost:{site.port}", f"127.0.0.1:{other_site.port}"):
        ok, detail = trust.gnutls_probe(host_port, "/")
        assert ok and detail.startswith("HTTP/1.1 200"), f"GnuTLS {host_port}: {detail}"


def test_certificate_from_another_ca_is_refused(tmp_path):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-keyout", "k.pem", "-out", "c.pem", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"],
                   cwd=tmp_path, check=True, capture_output=True)
    server = TestServer("rogue", 0, tmp_path / "c.pem", tmp_path / "k.pem", bind=("127.0.0.1",)).start()
    try:
        ok, detail = trust.curl_probe(server.url("/"))
        assert not ok, f"curl accepted a certificate of an unknown CA: {detail}"
        ok, detail = trust.gnutls_probe(f"localhost:{server.port}", "/")
        assert not ok, f"GnuTLS accepted a certificate of an unknown CA: {detail}"
        assert server.requests == []
    finally:
        server.stop()


def _curl(*args):
    return subprocess.run(["curl", "-sS", "--max-time", "10", *args], capture_output=True, text=True, check=True).stdout


def test_site_serves_test_routes_and_records_requests_and_reports(site):
    site.route("/set", "ok", content_type="text/plain", headers=[("Set-Cookie", "a=1; Path=/")])
    site.route("/echo", lambda req: Response(body=req.header("user-agent", "").encode(), content_type="text/plain"))
    assert _curl("-A", "probe/1", site.url("/echo")) == "probe/1"
    headers = _curl("-D", "-", "-o", "/dev/null", site.url("/set?x=1"))
    assert "Set-Cookie: a=1; Path=/" in headers
    assert _curl("-o", "/dev/null", "-w", "%{http_code}", site.url("/missing")) == "404"
    _curl("-H", "Cookie: a=1", "-H", "Content-Type: application/json",
          "--data", json.dumps({"kind": "load", "seen": 42}), site.url("/report"))
    report = site.wait_report(lambda r: r.get("seen") == 42, timeout=5)
    assert report["_headers"]["cookie"] == "a=1"
    req = site.wait_request("/set", timeout=1)
    assert req.query == {"x": ["1"]}
    with pytest.raises(TimeoutError):
        site.wait_report(lambda r: r.get("seen") == 43, timeout=0.5)
    site.reset()
    assert site.requests == [] and site.reports == []


@pytest.mark.parametrize("script, locked", [(LOCKED_MARKER, True), (PLAIN_MARKER, False)], ids=["locked", "plain"])
def test_page_report_tells_a_locked_marker_from_a_plain_one(desktop, site, tmp_path, script, locked):
    site.page("/frame", "<p>inner</p>", title="Frame")
    site.page("/", '<iframe src="/frame"></iframe>')
    (tmp_path / "marker.js").write_text(script)
    standin = desktop.run_program(Path(sys.executable), str(STANDIN), "--title", "Stand-in", "--size", "900x700",
                                  "--url", site.url("/"), "--document-start-script", str(tmp_path / "marker.js"))
    top = site.wait_report(lambda r: r["frame"] == "top", timeout=60, app=standin)
    sub = site.wait_report(lambda r: r["frame"] == "sub", timeout=30, app=standin)
    m = top["marker"]
    assert m["type"] == "object" and m["value"] == MARKER
    assert top["innerWidth"] == 900
    assert sub["marker"]["type"] == "undefined", "a top-frame script must not reach the iframe"
    if locked:
        assert m["descriptor"] == {"writable": False, "enumerable": False, "configurable": False, "accessor": False}
        assert m["frozen"] is True
        for attempt in ("assign", "delete", "redefineValue", "redefineGetter", "redefineEnumerable",
                        "changeField", "addField", "deleteField"):
            assert m[attempt] == "threw TypeError", attempt
        assert (m["inKeys"], m["inForIn"], m["propertyIsEnumerable"], m["sameObject"]) == (False, False, False, True)
        assert m["after"] == MARKER
    else:
        assert (m["assign"], m["inKeys"], m["sameObject"]) == ("no error", True, False)


def test_window_helpers_find_measure_move_resize_and_close(desktop):
    app = desktop.run_program(Path(sys.executable), str(STANDIN), "--title", "Stand-in",
                              "--size", "1000x700", "--min", "880x600")
    d = desktop.display
    w = d.wait_window(name="Stand-in", pid=app.pid, timeout=20)
    assert d.windows(name="Stand-in") == [w]
    assert d.windows(name="Stand-i") == [], "titles match whole"
    assert d.windows(name="Stand-in", pid=os.getpid()) == [], "a window must match the title and the owner"
    assert d.title(w) == "Stand-in" and d.pid_of(w) == app.pid
    assert d.settle(w).size == (1000, 700)
    d.move(w, 150, 90)
    d.resize(w, 1100, 750)
    g = d.wait_geometry(w, lambda g: g == (150, 90, 1100, 750) or False)
    assert (g.x, g.y, g.width, g.height) == (150, 90, 1100, 750)
    d.resize(w, 500, 400)
    g = d.settle(w)
    assert g.width >= 880 and g.height >= 600, f"GTK let the window shrink below its minimum: {g}"
    d.screenshot(desktop.artifacts / "standin.png")
    assert (desktop.artifacts / "standin.png").stat().st_size > 0
    d.close(w)
    assert app.wait_exit() == 0
    assert "close requested" in app.stdout_lines


def test_url_recorder_is_the_default_handler_for_web_mail_and_phone_links(desktop, url_recorder):
    urls = ["https://127.0.0.1:47445/elsewhere?q=1#f", "http://localhost:47443/plain", "mailto:someone@example.com",
            "tel:+15551234"]
    for url in urls:
        subprocess.run(["gio", "open", url], env=desktop.env, check=True, capture_output=True, timeout=15)
    for url in urls:
        url_recorder.wait_opened(url, timeout=10)
    assert url_recorder.opened() == urls


def test_notification_server_answers_and_records_calls(desktop, notification_server):
    bus = desktop.bus
    dest, path = "org.freedesktop.Notifications", "/org/freedesktop/Notifications"
    info = bus.call(dest, path, "org.freedesktop.Notifications.GetServerInformation")
    assert info == "('nilo-e2e-notifications', 'e2e', '1.0', '1.2')"
    answer = bus.call(dest, path, "org.freedesktop.Notifications.Notify",
                      "app", "0", "", "Title", "Body text", "[]", "{'urgency': <byte 1>}", "-1")
    assert answer == "(uint32 1,)"
    call = notification_server.wait_call("Notify")
    assert (call["app_name"], call["summary"], call["body"], call["hints"]) == ("app", "Title", "Body text", {"urgency": 1})
    bus.call(dest, path, "org.freedesktop.Notifications.CloseNotification", "1")
    assert notification_server.wait_call("CloseNotification")["id"] == 1


def test_stopping_a_program_ends_its_whole_process_group(desktop):
    app = desktop.run_program(Path("/bin/sh"), "-c", "sleep 300 & sleep 300 & echo started >&2; wait")
    app.wait_line("^started$")
    assert len(app.group_left(timeout=0)) == 3
    app.stop()
    assert app.group_left() == []


def test_until_returns_what_the_condition_gave_and_gives_up_with_what_it_waited_for(desktop):
    answers = iter([None, [], "late"])
    assert until(lambda: next(answers), timeout=5, step=0.01) == "late"
    started = time.monotonic()
    with pytest.raises(TimeoutError, match="waited 0s for the sky to fall"):
        until(lambda: False, timeout=0.2, what=lambda: "the sky to fall", step=0.01)
    assert time.monotonic() - started < 5
    # A program that ended cannot bring what is waited for: no use waiting on.
    gone = desktop.run_program(Path("/bin/sh"), "-c", "echo bye >&2")
    gone.wait_exit()
    started = time.monotonic()
    with pytest.raises(AssertionError, match=r"sh exited \(0\) while waiting for a window.*bye"):
        until(lambda: False, what="a window", owner=gone)
    assert time.monotonic() - started < 5


SCENE_GRAPH = """Layer 5 (pos 0x50000000):
\tView 0 (role xdg_toplevel, PID 4242, surface ID 7, top-level window 'Stand-in' of python3, 0x55d0):
\t\tposition: (1411, 458) -> (1863, 857)
\t\t[opaque: (1437, 481) -> (1837, 828)]
\t\toutputs: 0 (headless) (primary)
\tView 1 (role xdg_popup, PID 4242, surface ID 9, 0x55e0):
\t\tposition: (1500, 500) -> (1600, 600)
\tView 2 (role xdg_toplevel, PID 4243, surface ID 12, top-level window 'Full' of nilo-ai, 0x55f0):
\t\tposition: (0, 0) -> (1920, 1200)
\t\toutputs: 0 (headless) (primary)
"""


def test_scene_graph_gives_each_top_level_window_without_its_shadow():
    from harness.display import Geometry
    from harness.wayland import parse_scene_graph
    windows = parse_scene_graph(SCENE_GRAPH)
    assert [(w.id, w.title, w.pid) for w in windows] == [(7, "Stand-in", 4242), (12, "Full", 4243)]
    assert windows[0].geometry == Geometry(1437, 481, 400, 347), "the opaque part, not the shadow"
    assert windows[1].geometry == Geometry(0, 0, 1920, 1200), "a surface without an opaque part is taken whole"


@pytest.mark.parametrize("display_server", ["wayland"])
def test_wayland_display_finds_measures_and_shows_a_window(desktop):
    from harness.pixels import grab, hex_colour, near
    from harness.wayland import BACKGROUND
    app = desktop.run_program(Path(sys.executable), str(STANDIN), "--title", "Stand-in", "--size", "1000x700")
    d = desktop.display
    w = d.wait_window(name="Stand-in", pid=app.pid, timeout=20)
    assert d.windows(name="Stand-i") == [], "titles match whole"
    assert d.windows(name="Stand-in", pid=os.getpid()) == [], "a window must match the title and the owner"
    assert d.title(w) == "Stand-in" and d.pid_of(w) == app.pid
    g = d.settle(w)
    # GTK draws its own title bar above the 1000x700 content on Wayland.
    assert g.width == 1000 and 700 < g.height < 800, g
    shot = grab(d, desktop.artifacts / "standin")
    assert (shot.width, shot.height) == (1920, 1200)
    assert near(shot.colour(5, 5), hex_colour(BACKGROUND)), "the desktop shows around the window"
    inside = shot.colour(g.x + 20, g.y + g.height - 20)
    assert not near(inside, hex_colour(BACKGROUND)), f"the window is not where the scene graph puts it: {inside}"
