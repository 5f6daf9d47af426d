"""What a person sees in the window, read from the X server: a window that
opens before its site has answered wears the colour the site last had, not a
white page under a grey bar.

Runs with the renderer the product uses (WebKit's DMA-BUF renderer), whatever
the harness's default: only with it does WebKit report a page's colour.
"""
from __future__ import annotations

import threading

import pytest

from harness.desktop import start
from harness.pixels import PixelProbe, hex_colour, near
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
