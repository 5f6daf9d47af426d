"""The main window: what it opens, how the site sees it, one instance, its
minimum size, its remembered place and size, and the site's cookies across
runs."""
import json
import secrets
import time
from pathlib import Path

import pytest

from harness import procs
from harness.atspi import ATSPI_ENV
from harness.desktop import BOTH, WAYLAND, X11, start, top_load
from harness.product import APP_NAME, MARKER, SITE_URL
from harness.wait import PATIENCE, observe
from harness.webserver import go_on_after_load, page_html, Response

pytestmark = [pytest.mark.needs_app, pytest.mark.as_user]

APP_ID = "vid.uzarov.arodude"
SCREEN_SIZE = (1920, 1200)
INITIAL_SIZE = (1280, 820)
MIN_SIZE = (880, 600)
USER_AGENT = ("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
              "Version/18.6 Safari/605.1.15 VozoZADesktop/0.2.0 (macOS)")


def close_and_wait(desktop, app, window):
    """Closes the window as a window manager's close button does; the application must end."""
    desktop.display.close(window)
    try:
        code = app.wait_exit(timeout=PATIENCE)
    except TimeoutError:
        pytest.fail(f"closing the only window did not end the application within {PATIENCE:.0f}s")
    assert code == 0, f"the application ended with status {code} after its window was closed"
    left = app.group_left(timeout=PATIENCE)
    assert not left, f"processes of the application still run {PATIENCE:.0f}s after it ended: {left}"


@pytest.mark.parametrize("display_server", BOTH)
def test_window_opens_on_the_site_at_its_initial_size_with_its_title(desktop, site):
    app, window, report = start(desktop, site)
    d = desktop.display
    assert report["href"] == SITE_URL
    assert d.windows(pid=app.pid) == [window], f"expected one window, got {d.describe_windows()}"
    geometry = d.wait_geometry(window, lambda g: g.size == INITIAL_SIZE)
    desktop.screenshot("opened")
    assert geometry.size == INITIAL_SIZE, f"window {geometry}; page viewport {report['innerWidth']}x{report['innerHeight']}"
    assert report["innerWidth"] == INITIAL_SIZE[0]
    # The page's own title ("Site home") never replaces the window's; it
    # would have come with the page, whose report is in.
    observe(1.0)
    assert d.title(window) == APP_NAME


def test_site_receives_the_desktop_user_agent(desktop, site):
    app, window, report = start(desktop, site)
    first = site.wait_request("/", timeout=PATIENCE)
    assert first.header("user-agent") == USER_AGENT
    assert report["userAgent"] == USER_AGENT
    # Subresource and script requests carry it too (the report itself is a fetch).
    assert all(r.header("user-agent") == USER_AGENT for r in site.requests), \
        {(r.path, r.header("user-agent")) for r in site.requests}


def test_site_page_reads_the_desktop_marker_and_cannot_change_it(desktop, site):
    site.page("/frame", "<p>inner</p>", title="Frame")
    site.page("/", '<h1>Site home</h1><iframe src="/frame"></iframe>', title="Site home")
    app, window, report = start(desktop, site)
    m = report["marker"]
    assert (m["type"], m["value"]) == ("object", MARKER)
    assert m["descriptor"] == {"writable": False, "enumerable": False, "configurable": False, "accessor": False}
    assert m["frozen"] is True
    attempts = ("assign", "delete", "redefineValue", "redefineGetter", "redefineEnumerable",
                "changeField", "addField", "deleteField")
    assert {a: m[a] for a in attempts} == {a: "threw TypeError" for a in attempts}
    assert (m["inKeys"], m["inForIn"], m["propertyIsEnumerable"]) == (False, False, False)
    assert (m["sameObject"], m["after"]) == (True, MARKER)
    sub = site.wait_report(lambda r: r.get("frame") == "sub", timeout=PATIENCE, app=app)
    assert sub["marker"]["type"] == "undefined", "the marker script runs in the top frame only"


def test_marker_is_defined_only_for_the_site_origin(desktop, site, site_alt_port):
    # Same host on another port: a page the window may show, but another origin.
    site.page("/", "<p>home</p>" + go_on_after_load(site_alt_port.url("/")), title="Site home")
    site_alt_port.page("/", "<p>alt</p>" + go_on_after_load(site.url("/back")), title="Alt port")
    site.page("/back", "<p>back home</p>", title="Back")
    app, window, first = start(desktop, site)
    assert first["marker"]["type"] == "object"
    alt = site_alt_port.wait_report(top_load, timeout=PATIENCE, app=app)
    assert alt["marker"] == {"type": "undefined", "value": None, "own": False}
    back = site.wait_report(lambda r: top_load(r) and r["href"].endswith("/back"), timeout=PATIENCE, app=app)
    assert (back["marker"]["type"], back["marker"]["value"]) == ("object", MARKER)


@pytest.mark.parametrize("display_server", BOTH)
def test_second_launch_exits_at_once_and_the_first_keeps_its_one_window(desktop, site):
    first, window, _ = start(desktop, site)
    loads_before = len([r for r in site.requests if r.path == "/"])
    t0 = time.monotonic()
    second = desktop.launch()
    try:
        code = second.wait_exit(timeout=PATIENCE)
    except TimeoutError:
        pytest.fail(f"the second launch still runs after {PATIENCE:.0f}s")
    elapsed = time.monotonic() - t0
    print(f"second launch ended after {elapsed:.2f}s with status {code}")
    assert code == 0
    assert elapsed < 5, f"the second launch took {elapsed:.1f}s to end"
    # The second launch has ended: whatever it did to the first is done, and
    # a window or a load it asked for gets a moment to show.
    observe(2.0)
    assert first.running()
    assert desktop.display.windows(name=APP_NAME) == [window]
    assert len([r for r in site.requests if r.path == "/"]) == loads_before, "the second launch loaded the site"


@pytest.mark.parametrize("asked, expected", [
    ((600, 400), MIN_SIZE),
    ((879, 1000), (880, 1000)),
    ((1100, 599), (1100, 600)),
    ((880, 600), MIN_SIZE),
])
def test_window_cannot_be_made_smaller_than_its_minimum(desktop, site, asked, expected):
    app, window, _ = start(desktop, site)
    d = desktop.display
    assert d.min_size_hint(window) == MIN_SIZE, "the minimum a window manager is told to keep"
    d.wait_geometry(window, lambda g: g.size == INITIAL_SIZE)
    # Without a window manager the X server lets any size through; the
    # window itself must come back to its minimum.
    d.resize(window, *asked)
    got = d.wait_geometry(window, lambda g: g.size == expected)
    assert got.size == expected, f"asked for {asked}, window is {got.size}"


def test_window_comes_back_where_it_was_moved_and_resized(desktop, site):
    site.page("/", "<script>addEventListener('resize', () => e2eReport('resize', { innerWidth }));</script>",
              title="Site home")
    app, window, _ = start(desktop, site)
    d = desktop.display
    d.wait_geometry(window, lambda g: g.size == INITIAL_SIZE)
    since = len(site.reports)
    d.move(window, 210, 140)
    d.resize(window, 1000, 700)
    placed = d.wait_geometry(window, lambda g: (g.x, g.y, g.width, g.height) == (210, 140, 1000, 700))
    assert (placed.x, placed.y, placed.width, placed.height) == (210, 140, 1000, 700), \
        f"the window did not take the place and size it was given: {placed}"
    # The page sees the new width once the application has taken the move and
    # the resize after it; it then knows what to remember.
    site.wait_report(lambda r: r["innerWidth"] == 1000, kind="resize", since=since, timeout=PATIENCE, app=app)
    close_and_wait(desktop, app, window)

    again, window2, _ = start(desktop, site)
    restored = d.wait_geometry(window2, lambda g: (g.x, g.y, g.width, g.height) == (210, 140, 1000, 700))
    desktop.screenshot("restored")
    assert (restored.x, restored.y, restored.width, restored.height) == (210, 140, 1000, 700)


def test_cookie_set_by_the_site_is_sent_again_after_a_restart(desktop, site):
    token = secrets.token_hex(8)
    cookie = f"nilo_e2e={token}"
    body = page_html("<p>cookie</p>", title="Site home").encode()
    site.route("/", lambda req: Response(body=body, headers=[
        ("Set-Cookie", f"{cookie}; Max-Age=86400; Path=/; Secure; SameSite=Lax")]))
    app, window, report = start(desktop, site)
    assert cookie in report["cookie"], f"the page did not see its cookie: {report['cookie']!r}"
    close_and_wait(desktop, app, window)

    seen = len(site.requests)
    again = desktop.launch()
    request = site.wait_request("/", timeout=45, since=seen, app=again)
    assert cookie in (request.header("cookie") or ""), \
        f"after the restart the site got Cookie: {request.header('cookie')!r}"


def saved_states(desktop) -> dict:
    return json.loads((Path(desktop.dirs["XDG_DATA_HOME"]) / APP_ID / ".window-state.json").read_text())


@pytest.mark.parametrize("display_server", BOTH)
def test_size_and_full_screen_come_back_and_a_place_wayland_cannot_tell_is_kept(desktop, site, atspi,
                                                                                 display_server):
    # A place and size saved by an earlier run. Wayland does not let a window
    # place itself (the compositor does) nor tell where it is: the place
    # there is neither restored nor overwritten.
    state_file = Path(desktop.dirs["XDG_DATA_HOME"]) / APP_ID / ".window-state.json"
    state_file.parent.mkdir(parents=True)
    state_file.write_text(json.dumps({"main": {"x": 210, "y": 140, "width": 1000, "height": 700,
                                               "maximized": False, "visible": True, "fullscreen": False}}))
    if display_server == X11:  # full screen needs a window manager; weston is one
        desktop.run_program(Path("/usr/bin/openbox"), "--sm-disable")
        desktop.display.wait_window_manager()
    d = desktop.display
    app, window, _ = start(desktop, site, extra_env=ATSPI_ENV)
    atspi.menus(app)
    restored = d.wait_geometry(window, lambda g: g.size == (1000, 700))
    assert restored.size == (1000, 700), f"the saved size did not come back: {restored}"

    atspi.choose(app, "View", "Toggle Full Screen")
    full = d.wait_geometry(window, lambda g: g.size == SCREEN_SIZE)
    desktop.screenshot("full-screen")
    assert full.size == SCREEN_SIZE, f"the window did not go full screen: {full}"
    atspi.choose(app, "File", "Close Window")
    assert app.wait_exit(timeout=PATIENCE) == 0
    saved = saved_states(desktop)["main"]
    assert (saved["width"], saved["height"], saved["fullscreen"]) == (1000, 700, True), saved
    if display_server == WAYLAND:
        assert (saved["x"], saved["y"]) == (210, 140), f"a place Wayland cannot tell replaced the saved one: {saved}"

    again = desktop.launch(extra_env=ATSPI_ENV)
    window = desktop.main_window(again, timeout=45)
    atspi.menus(again)
    full = d.wait_geometry(window, lambda g: g.size == SCREEN_SIZE)
    assert full.size == SCREEN_SIZE, f"the window did not come back full screen: {full}"
    atspi.choose(again, "View", "Toggle Full Screen")
    left = d.wait_geometry(window, lambda g: g.size == (1000, 700))
    desktop.screenshot("left-full-screen")
    assert left.size == (1000, 700), f"leaving full screen did not give the saved size back: {left}"


def test_the_application_and_its_web_processes_run_as_the_ordinary_user(desktop, site):
    app, window, _ = start(desktop, site)
    uids = {}
    for pid in [app.pid, *(p.pid for p in procs.web_processes(app.pid))]:
        status = Path(f"/proc/{pid}/status").read_text()
        # Real, effective, saved and file-system uid alike.
        uids[pid] = set(map(int, next(l for l in status.splitlines() if l.startswith("Uid:")).split()[1:]))
    assert len(uids) > 1, "no web process found"
    assert all(ids == {desktop.user.uid} for ids in uids.values()), uids
