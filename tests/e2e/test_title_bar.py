"""The title bar wears the page's colour: after a page load, a resize or a
change of screen scale the window's title bar (a client-side header bar) and
the strip above the web view take the page's theme colour, the page starts
right below the bar, and the title text stays readable (light on dark, dark on
light). Seen from outside: screenshots of the X screen and single pixels read
from the X server.

Every run starts without WEBKIT_DISABLE_DMABUF_RENDERER, so the product
chooses its renderer as it does on a desktop: on a machine without a GPU
render node (as here) WebKit then reports no theme colour and the colour comes
from the page's theme-colour meta element through the program's own script.
"""
from __future__ import annotations

import json
import statistics
import threading
import time
from pathlib import Path

import pytest

from harness import desktop as harness_desktop
from harness.desktop import WAYLAND, X11
from harness.pixels import PixelProbe, Shot, grab, hex_colour, luminance, near
from harness.product import OFFLINE_PAGE, SITE_ORIGIN
from harness.wait import PATIENCE, observe
from harness.webserver import Response, page_html

pytestmark = pytest.mark.needs_app

INITIAL_SIZE = (1280, 820)
DMABUF = {"WEBKIT_DISABLE_DMABUF_RENDERER": None}
PAGE_BACKGROUND = "#ff8800"
OFFLINE_BACKGROUND = "#0e0e10"

# A page that takes orders from the test through the site: set its theme
# colour by script, or go elsewhere. Orders are handed out once, to the page
# that asks first; the test gives one only to a page that has loaded. A new
# theme colour is reported once the page has drawn a frame with it: WebKit
# tells the window of the colour with that frame.
CONTROLLED = r"""<script>
(() => {
  const meta = () => document.querySelector('meta[name="theme-color"]') ||
      document.head.appendChild(Object.assign(document.createElement('meta'), { name: 'theme-color' }));
  const drawn = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
  const poll = async () => {
    try {
      const r = await fetch('/control', { cache: 'no-store' });
      for (const order of await r.json()) {
        if (order.theme) {
          meta().content = order.theme;
          await drawn();
          window.e2eReport('theme', { n: order.n, theme: order.theme });
        }
        if (order.go) location.href = order.go;
      }
    } catch (e) {}
    setTimeout(poll, 40);
  };
  poll();
  addEventListener('resize', () => window.e2eReport('resize', { innerWidth: innerWidth, innerHeight: innerHeight }));
})();
</script>"""


class Control:
    """The test's side of CONTROLLED: a queue of orders served at /control."""

    def __init__(self, site):
        self.site = site
        self._orders: list[dict] = []
        self._n = 0
        self._lock = threading.Lock()
        site.route("/control", self._serve)

    def _serve(self, request):
        with self._lock:
            orders, self._orders = self._orders, []
        return Response(body=json.dumps(orders).encode(), content_type="application/json")

    def set_theme(self, colour: str, app) -> None:
        """The page sets its theme colour by script; returns once it has drawn it."""
        with self._lock:
            self._n += 1
            n = self._n
            self._orders.append({"n": n, "theme": colour})
        self.site.wait_report(lambda r: r.get("n") == n, kind="theme", timeout=PATIENCE, app=app)

    def go(self, path: str) -> None:
        with self._lock:
            self._orders.append({"go": path})


def page_text(theme: str | None, body: str = "") -> str:
    """A reporting page in PAGE_BACKGROUND, edge to edge, with `theme` as its theme colour."""
    head = f'<meta name="theme-color" content="{theme}">' if theme else ""
    head += f"<style>html, body {{ margin: 0; background: {PAGE_BACKGROUND}; }}</style>"
    return page_html(body + CONTROLLED, title="Site page", head=head)


def page(site, path: str, theme: str | None, body: str = "") -> None:
    site.route(path, page_text(theme, body))


def loaded(path: str):
    def match(r):
        return r.get("frame") == "top" and r.get("href") == SITE_ORIGIN + path
    return match


class Window:
    """The main window seen from outside: where its title bar ends and what
    colours it shows."""

    def __init__(self, desktop, window: int):
        self.desktop = desktop
        self.id = window
        self.shots = 0
        # The title bar's largest height, 120 points, in the screen's pixels.
        self.largest_bar = 120 * desktop.display.scale

    def geometry(self):
        """In the screen's pixels, as the screenshots count."""
        return self.desktop.display.pixel_geometry(self.id)

    def shot(self, name: str) -> Shot:
        self.shots += 1
        return grab(self.desktop.display, self.desktop.artifacts / f"{self.shots:02d}-{name}")

    # Clear of the menu bar's labels at the left and the title in the middle.
    def strip(self, shot: Shot, g, x_fraction: float = 0.7) -> list:
        """The colours of one column of the window, top to bottom."""
        x = g.x + int(g.width * x_fraction)
        return [shot.colour(x, g.y + y) for y in range(g.height)]

    def layout(self, colour: str, page_colour: str, name: str):
        """One look at the window: the screenshot, the geometry, the height of
        the strip of `colour` at its top and what the column shows below it."""
        g = self.geometry()
        shot = self.shot(name)
        column = self.strip(shot, g)
        want = hex_colour(colour)
        height = next((y for y, c in enumerate(column) if not near(c, want)), len(column))
        below = column[height] if height < len(column) else None
        ok = (0 < height <= self.largest_bar and below is not None and near(below, hex_colour(page_colour))
              and near(column[-1], hex_colour(page_colour)))
        return shot, g, height, ok, column

    def assert_layout(self, colour: str, name: str, page_colour: str = PAGE_BACKGROUND, bar: int | None = None,
                      timeout: float = PATIENCE):
        """Waits until the title-bar strip is `colour` (`bar` px high when
        given) and the page, in `page_colour`, starts right below it and fills
        the rest of the window; returns the strip's height."""
        deadline = time.monotonic() + timeout
        while True:
            shot, g, height, ok, column = self.layout(colour, page_colour, name)
            if ok and (bar is None or height == bar):
                return height
            if time.monotonic() > deadline:
                break
            time.sleep(0.1)
        assert 0 < height <= self.largest_bar, (f"{name}: the window's top is not {colour}: top pixels {column[:3]} "
                                   f"(see {shot.path})")
        if bar is not None:
            assert height == bar, f"{name}: the strip is {height} px high, expected {bar} ({shot.path})"
        raise AssertionError(f"{name}: below the {height} px strip comes {column[height:height + 1]}, and the "
                             f"bottom row is {column[-1]}, not the page's {page_colour} ({shot.path})")

    def settled_layout(self, colour: str, name: str, site, since: int, quiet: float = 0.5) -> int:
        """The strip's height once the window has settled after a change of
        size: the same strip on two looks `quiet` seconds apart, and the page's
        last resize report since `since` gives the viewport below it. A single
        look may catch a frame between two layout passes (seen: a 67 px strip
        on the way from 71 to 46, with reports of 1175 and then 1154 px)."""
        deadline = time.monotonic() + PATIENCE
        while True:
            strip = self.assert_layout(colour, name)
            time.sleep(quiet)
            again = self.assert_layout(colour, name)
            resizes = [r for r in site.reports[since:] if r.get("kind") == "resize"]
            height = self.geometry().height
            if strip == again and resizes and resizes[-1]["innerHeight"] == height - strip:
                return strip
            assert time.monotonic() < deadline, (
                f"{name}: the window did not settle: strips of {strip} and {again} px in a {height} px window, "
                f"page viewports {[(r['innerWidth'], r['innerHeight']) for r in resizes]}")

    def page_top(self, name: str, page_colour: str = PAGE_BACKGROUND) -> int:
        """The first row of the window in the page's colour, once the page shows."""
        deadline = time.monotonic() + PATIENCE
        while True:
            shot = self.shot(name)
            column = self.strip(shot, self.geometry())
            top = next((y for y, c in enumerate(column) if near(c, hex_colour(page_colour))), None)
            if top is not None:
                return top
            assert time.monotonic() < deadline, f"{name}: the page never showed ({shot.path})"
            time.sleep(0.1)

    def wait_top(self, colour: str, rows: int, name: str, timeout: float = PATIENCE) -> Shot:
        """Waits until the top `rows` rows of the window are `colour`."""
        deadline = time.monotonic() + timeout
        while True:
            g = self.geometry()
            shot = self.shot(name)
            column = self.strip(shot, g)[:rows]
            if all(near(c, hex_colour(colour)) for c in column):
                return shot
            assert time.monotonic() < deadline, f"{name}: the top {rows} rows are not {colour}: {column[:3]} ({shot.path})"
            time.sleep(0.1)

    def title_text_luminance(self, shot: Shot, g, bar: int) -> tuple[float, float]:
        """Darkest and lightest luminance in the middle of the title bar, where the title is."""
        values = [luminance(shot.colour(x, g.y + y))
                  for y in range(2, bar - 2) for x in range(g.x + int(g.width * 0.4), g.x + int(g.width * 0.6), 2)]
        return min(values), max(values)


def start(desktop, site):
    """Starts the application with the DMA-BUF renderer; waits for the site's "/"."""
    app, window, report = harness_desktop.start(desktop, site, extra_env=DMABUF, until=loaded("/"))
    return app, Window(desktop, window), report


def test_bar_wears_the_page_colour_keeps_it_and_follows_a_script_change_only_at_the_next_pass(desktop, site):
    page(site, "/", "#3366cc")
    page(site, "/plain", None)
    control = Control(site)
    app, window, report = start(desktop, site)

    # The site's colour, the page right below the bar, the size unchanged.
    bar = window.assert_layout("#3366cc", "site-colour")
    g = window.geometry()
    assert g.size == INITIAL_SIZE, f"window {g}"
    assert (report["innerWidth"], report["innerHeight"]) == (INITIAL_SIZE[0], INITIAL_SIZE[1] - bar), \
        f"page viewport {report['innerWidth']}x{report['innerHeight']} below a {bar} px title bar"
    shot = window.shot("title")
    darkest, lightest = window.title_text_luminance(shot, g, bar)
    assert lightest > 0.6, f"no light title text on #3366cc (lightest luminance {lightest:.2f}; {shot.path})"

    # A page without a theme colour leaves the colour as it was.
    since = len(site.reports)
    control.go("/plain")
    site.wait_report(loaded("/plain"), since=since, timeout=PATIENCE, app=app)
    observe(0.5)  # nothing tells that the colour will stay: a change would come about now
    window.assert_layout("#3366cc", "no-theme-colour", bar=bar)

    # A colour set by script is not watched: only the next pass (a resize) takes it.
    control.set_theme("#22aa55", app)
    observe(1.0)  # as above, after the page drew the new colour
    window.assert_layout("#3366cc", "script-colour-not-yet", bar=bar)
    since = len(site.reports)
    desktop.display.resize(window.id, 1200, 780)
    window.assert_layout("#22aa55", "script-colour-after-resize", bar=bar)
    resized = site.wait_report(lambda r: r["innerHeight"] == 780 - bar, kind="resize", since=since,
                               timeout=PATIENCE, app=app)
    assert resized["innerWidth"] == 1200

    # Continuous resizing: every resize runs the pass (the colour set just
    # before it shows) and the page keeps its place below the bar.
    palette = ["#aa3355", "#3355aa", "#55aa33", "#884400", "#006688"]
    for i in range(20):
        colour = palette[i % len(palette)]
        size = (1000 + 13 * i, 640 + 9 * i)
        control.set_theme(colour, app)  # drawn: the view has the colour before the resize comes
        since = len(site.reports)
        desktop.display.resize(window.id, *size)
        got = desktop.display.wait_geometry(window.id, lambda geometry: geometry.size == size, timeout=PATIENCE)
        assert got.size == size, f"resize {i}: asked for {size}, window is {got.size}"
        window.assert_layout(colour, f"resize-{i:02d}", bar=bar)
        viewport = site.wait_report(lambda r: r["innerHeight"] == size[1] - bar, kind="resize", since=since,
                                    timeout=PATIENCE, app=app)
        assert viewport["innerWidth"] == size[0], f"resize {i}: page viewport {viewport}"


def test_colour_is_the_first_theme_colour_whose_media_matches_and_that_is_a_colour(desktop, site):
    head = ('<meta name="theme-color" media="(max-width: 200px)" content="#aa0000">'
            '<meta name="Theme-Color" content="not a colour">'
            '<meta name="theme-color" media="(min-width: 300px)" content="#118855">'
            '<meta name="theme-color" content="#3366cc">'
            f"<style>html, body {{ margin: 0; background: {PAGE_BACKGROUND}; }}</style>")
    site.route("/", page_html(CONTROLLED, title="Site page", head=head))
    app, window, _ = start(desktop, site)
    window.assert_layout("#118855", "media-colour")


@pytest.mark.parametrize("display_server, screen_scale", [(WAYLAND, 1), (X11, 2), (WAYLAND, 2)])
def test_bar_wears_the_page_colour_on_wayland_and_at_scale_2(desktop, site, display_server, screen_scale):
    # At scale 2 GTK draws everything at twice the pixels: the window, the
    # bar and the strip double, the page's CSS pixels stay. On Wayland the
    # window first draws at scale 1 and learns the output's scale when it
    # shows on it, so the pass that scale change runs is what puts the page
    # below the bar.
    k = screen_scale
    page(site, "/", "#3366cc")
    app, window, report = start(desktop, site)
    strip = window.assert_layout("#3366cc", "site-colour")
    g = window.geometry()
    assert g.size == (INITIAL_SIZE[0] * k, INITIAL_SIZE[1] * k), f"window {g} at scale {k}"
    assert strip % k == 0, f"a {strip} px strip at scale {k} is not whole points"
    assert (report["innerWidth"], report["innerHeight"]) == (INITIAL_SIZE[0], INITIAL_SIZE[1] - strip // k), \
        f"page viewport {report['innerWidth']}x{report['innerHeight']} below a {strip} px strip at scale {k}"
    shot = window.shot("title")
    darkest, lightest = window.title_text_luminance(shot, g, strip)
    assert lightest > 0.6, f"no light title text on #3366cc (lightest luminance {lightest:.2f}; {shot.path})"


def test_offline_page_gives_a_dark_bar_with_light_text_and_a_light_colour_dark_text(desktop, site):
    # "/" is first a page whose click goes to the offline page, and once the
    # offline page checks the site and comes back, a page with a pale colour.
    first = page_text(None, f'<a href="{OFFLINE_PAGE}" style="position:fixed;inset:0">offline</a>').encode()
    pale = page_text("#f5e663").encode()
    served = []

    def root(request):
        # The offline page's check of the site is no navigation: it gets the pale page too.
        served.append(request)
        return Response(body=first if len(served) == 1 else pale)
    site.route("/", root)
    app, window, _ = start(desktop, site)
    bar = window.page_top("first-page")
    assert 0 < bar <= 120, f"no title bar above the page: the page starts at row {bar}"
    since = len(site.reports)
    desktop.display.run("xdotool", "mousemove", "--window", str(window.id), "400", "300", "click", "1")

    shot = window.wait_top(OFFLINE_BACKGROUND, bar + 20, "offline-page")
    darkest, lightest = window.title_text_luminance(shot, window.geometry(), bar)
    assert lightest > 0.6, f"no light title text on the offline page's bar (lightest {lightest:.2f}; {shot.path})"

    # The offline page finds the site up after 5 s and goes back to it.
    site.wait_report(loaded("/"), since=since, timeout=PATIENCE, app=app)
    pale_bar = window.assert_layout("#f5e663", "pale-colour", bar=bar)
    shot = window.shot("pale-title")
    darkest, lightest = window.title_text_luminance(shot, window.geometry(), pale_bar)
    assert darkest < 0.1, f"no dark title text on #f5e663 (darkest luminance {darkest:.2f}; {shot.path})"


def test_full_screen_keeps_a_strip_of_the_title_bar_height_and_comes_back(desktop, site):
    # Full screen needs a window manager; openbox honours the header bar (no
    # frame of its own) and the full-screen request.
    desktop.run_program(Path("/usr/bin/openbox"), "--sm-disable")
    desktop.display.wait_window_manager()
    page(site, "/", "#3366cc")
    app, window, _ = start(desktop, site)
    bar = window.assert_layout("#3366cc", "windowed")
    before = window.geometry()

    since = len(site.reports)
    desktop.display.set_fullscreen(window.id, True)
    g = desktop.display.wait_geometry(window.id, lambda geometry: geometry.size == (1920, 1200),
                                      timeout=PATIENCE)
    assert g.size == (1920, 1200), f"the window did not go full screen: {g}"
    # The header bar hides in full screen; the menu bar stays, and together
    # with the strip below it keeps the header bar's measured height, in the
    # page's colour: less than the windowed bar, which is header and menu bar.
    strip = window.settled_layout("#3366cc", "full-screen", site, since)
    assert 0 < strip < bar, f"full screen: a strip of {strip} px, the windowed bar is {bar} px"

    since = len(site.reports)
    desktop.display.set_fullscreen(window.id, False)
    g = desktop.display.wait_geometry(window.id, lambda geometry: geometry.size == before.size, timeout=PATIENCE)
    assert g.size == before.size, f"the window did not come back from full screen: {g}"
    window.assert_layout("#3366cc", "left-full-screen", bar=bar)
    site.wait_report(lambda r: r["innerHeight"] == before.height - bar, kind="resize", since=since, timeout=PATIENCE,
                     app=app)


def test_each_finished_load_ends_with_its_own_colour(desktop, site):
    """Ten loads alternating between two colours: after each, the bar takes
    the new page's colour. Prints the time from the page's load event to the
    bar's change (the figure), read from single pixels of the X server."""
    colours = ["#3366cc", "#cc3366"]
    page(site, "/", colours[1])
    for i, colour in enumerate(colours):
        page(site, f"/p{i}", colour)
    control = Control(site)
    app, window, _ = start(desktop, site)
    window.assert_layout(colours[1], "first")
    g = window.geometry()
    probe = PixelProbe(desktop.display.name)
    x, y = g.x + g.width // 4, g.y + 3
    delays = []
    try:
        for n in range(10):
            path, colour = f"/p{n % 2}", colours[n % 2]
            want = hex_colour(colour)
            since = len(site.reports)
            control.go(path)
            deadline = time.monotonic() + PATIENCE
            seen_at = None
            # Watch the pixel from before the load until it shows the colour.
            while time.monotonic() < deadline:
                if near(probe.colour(x, y), want):
                    seen_at = time.time()
                    break
                time.sleep(0.001)
            load = site.wait_report(loaded(path), since=since, timeout=PATIENCE, app=app)
            assert seen_at is not None, f"load {n}: the bar never took {colour} after {path} loaded"
            delays.append((seen_at * 1000) - load["at"])
            observe(0.5)  # the colour must stay: nothing would announce it leaving
            assert near(probe.colour(x, y), want), f"load {n}: the bar left {colour}"
    finally:
        probe.close()
    print(f"[figure] page load event -> title bar colour: median {statistics.median(delays):.1f} ms over "
          f"{len(delays)} loads (each: {', '.join(f'{d:.0f}' for d in delays)} ms)")
