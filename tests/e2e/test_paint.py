"""What a person sees in the window, read from the X server: a window that
opens before its site has answered wears the colour the site last had, not a
white page under a grey bar; a pop-up menu (a menu of the menu bar, the page's
context menu) leaves the page whole when it closes.

Runs with the renderer the product uses (WebKit's DMA-BUF renderer), whatever
the harness's default: only with it does WebKit report a page's colour.
"""
from __future__ import annotations

import threading
import time

import pytest

from harness.desktop import start
from harness.pixels import PixelProbe, hex_colour, near, read_area
from harness.wait import PATIENCE, until
from harness.webserver import PAINTED, Response, page_html

pytestmark = pytest.mark.needs_app

DMABUF = {"WEBKIT_DISABLE_DMABUF_RENDERER": None}

SITE_COLOUR = "#1d2433"
SITE_PAGE = page_html(PAINTED, title="Dark site", head=(
    f'<meta name="theme-color" content="{SITE_COLOUR}">'
    f"<style>html, body {{ margin: 0; background: {SITE_COLOUR}; }}</style>"))


def test_before_the_site_answers_the_window_wears_the_colour_the_site_last_had(desktop, site):
    # A first start: the dark site gives the title bar its colour.
    site.route("/", SITE_PAGE)
    app, window, _ = start(desktop, site, extra_env=DMABUF)
    site.wait_report(kind="painted", timeout=PATIENCE, app=app)
    g = desktop.display.geometry(window)
    bar = (g.x + int(g.width * 0.7), g.y + 3)
    page = (g.x + g.width // 2, g.y + g.height // 2)
    want = hex_colour(SITE_COLOUR)
    probe = PixelProbe(desktop.display.name)
    try:
        until(lambda: near(probe.colour(*bar), want), what="the title bar in the site's colour", owner=app)
        desktop.display.close(window)
        assert app.wait_exit(timeout=PATIENCE) == 0

        # The next start: the site answers only when the test lets it, so
        # until then the window shows only what it paints itself.
        answer = threading.Event()

        def held(request):
            answer.wait(PATIENCE)
            return Response(body=SITE_PAGE.encode())
        site.route("/", held)
        empty = (probe.colour(*bar), probe.colour(*page))
        seen: dict[str, list] = {"bar": [], "page": []}
        since, reports = len(site.requests), len(site.reports)
        app = desktop.launch(extra_env=DMABUF)

        def look():
            # Every colour each point takes, from the first frame on.
            now = (probe.colour(*bar), probe.colour(*page))
            for key, colour, nothing in zip(("bar", "page"), now, empty):
                if (seen[key] or colour != nothing) and (not seen[key] or seen[key][-1] != colour):
                    seen[key].append(colour)

        def waiting_and_drawn():
            look()
            # Drawn: both points have changed while the site is asked and
            # has not answered.
            return site.requests[since:] and len(seen["page"]) > 0 and len(seen["bar"]) > 0

        try:
            until(waiting_and_drawn, what=lambda: f"the window to show while the site is asked; seen {seen}",
                  owner=app, step=0.005)
            desktop.main_window(app)
            for _ in range(50):  # what the window shows in the next moments, still without the site
                look()
            print(f"first frame: title bar {seen['bar'][0]}, page {seen['page'][0]}; colours seen {seen}")
            assert all(near(c, want) for c in seen["bar"] + seen["page"]), (
                f"while the site has not answered the window showed title bar {seen['bar']} and page "
                f"{seen['page']}, not the site's last colour {want}; see {desktop.screenshot('waiting-for-the-site')}")
        finally:
            answer.set()

        # From the first frame to the site's painted page, not one white frame.
        def painted():
            look()
            return any(r.get("kind") == "painted" for r in site.reports[reports:])
        until(painted, what="the site's page to paint", owner=app, step=0.005)
        look()
        assert all(near(c, want) for c in seen["bar"] + seen["page"]), (
            f"as the site's page came the window showed title bar {seen['bar']} and page {seen['page']}")
    finally:
        probe.close()


COLOURS = ["#e6194b", "#3cb44b", "#ffe119", "#4363d8", "#f58231", "#911eb4", "#46f0f0", "#f032e6",
           "#bcf60c", "#fabebe", "#008080", "#e6beff", "#9a6324", "#fffac8", "#800000", "#aaffc3",
           "#808000", "#ffd8b1", "#000075", "#808080", "#1b1b1b", "#5a2d82", "#2e8b57", "#c71585"]

# Blocks of distinct colours edge to edge and a text field (right half, lower
# part) whose caret does not show, so that a still page stays still on screen.
BLOCKS = ("<style>html, body { margin: 0; height: 100%; overflow: hidden; }"
          " #blocks { display: grid; grid-template-columns: repeat(6, 1fr); width: 100vw; height: 100vh; }"
          " #field { position: fixed; left: 50%; top: 55%; width: 45%; height: 40%; margin: 0; border: 0;"
          " font-size: 32px; background: #ffffff; color: #000000; caret-color: transparent; outline: none; }</style>"
          "<div id=blocks>" + "".join(f"<div style='background:{c}'></div>" for c in COLOURS) + "</div>"
          "<textarea id=field></textarea>"
          "<script>document.getElementById('field').addEventListener('input', (e) =>"
          " requestAnimationFrame(() => requestAnimationFrame(() =>"
          " e2eReport('typed', { value: e.target.value }))));</script>" + PAINTED)

TYPED = "typed words"


def test_a_closed_popup_leaves_the_page_whole(desktop, site):
    site.page("/", BLOCKS, title="Blocks")
    app, window, _ = start(desktop, site, extra_env=DMABUF)
    site.wait_report(kind="painted", timeout=PATIENCE, app=app)
    g = desktop.display.geometry(window)
    field = (int(g.width * 0.7), int(g.height * 0.75))
    probe = PixelProbe(desktop.display.name)

    def xdotool(*args):
        desktop.display.run("xdotool", *[str(a) for a in args])

    def nothing():
        pass

    def type_into_the_field():
        xdotool("mousemove", "--window", window, *field, "click", 1)
        xdotool("type", "--delay", 20, TYPED)
        site.wait_report(lambda r: r.get("value") == TYPED, kind="typed", timeout=PATIENCE, app=app)

    def file_menu():
        # "File", the second menu of the menu bar right below the title bar.
        xdotool("mousemove", "--window", window, 77, 58, "click", 1)

    def context_menu():
        xdotool("mousemove", "--window", window, field[0] - 100, field[1] - 60, "click", 3)

    def screen():
        return read_area(probe, g.x, g.y, g.width, g.height)

    def still():
        a, b = screen(), screen()
        return a.differences(b)[0] == 0 and b

    # The File menu over the still page first: a focused text field repaints
    # the page now and then, which would hide a hole.
    try:
        for name, prepare, open_popup in [("File menu", nothing, file_menu),
                                          ("F10 menu", nothing, lambda: xdotool("key", "F10")),
                                          ("context menu over the typed text", type_into_the_field, context_menu)]:
            prepare()
            before = until(still, what="a still window", owner=app)
            open_popup()
            shown = until(lambda: (lambda d: d[0] > 500 and d)(before.differences(screen())),
                          what=f"the {name} to show", owner=app)
            xdotool("key", "Escape")
            closed = time.monotonic()
            last = {}

            def whole():
                last["diff"] = before.differences(screen())
                return last["diff"][0] == 0
            try:
                until(whole, what=f"the page to be whole after the {name} closed", owner=app, step=0.01)
            except TimeoutError:
                pytest.fail(f"after the {name} (shown over {shown[1]}) closed, {last['diff'][0]} pixels in "
                            f"{last['diff'][1]} stay blank: see {desktop.screenshot('hole-' + name.split()[0])}")
            print(f"{name} over {shown[1]}: whole {time.monotonic() - closed:.2f}s after Escape")
    finally:
        probe.close()
