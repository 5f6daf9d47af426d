"""Page zoom: Ctrl+plus, Ctrl+minus, Ctrl+0 and Ctrl+scroll change what the page
sees of its viewport, and the level comes back after a restart."""
import json

import pytest

from harness.desktop import start, top_load
from harness.wait import PATIENCE

pytestmark = pytest.mark.needs_app

WIDTH = 1280
# Each resize of the viewport (which a zoom change is, for the page) is reported.
RESIZE_REPORTER = ("<p>zoom</p><script>window.addEventListener('resize', () => "
                   "window.e2eReport('size', { innerWidth: window.innerWidth }));</script>")


def zoom_file(desktop):
    return desktop.home / ".local/share/vid.uzarov.arodude/.zoom.json"


def width_after(site, app, since, expected, timeout=PATIENCE):
    """The page's reported innerWidth once it is `expected` (±1 px for rounding)."""
    report = site.wait_report(lambda r: abs(r["innerWidth"] - expected) <= 1, kind="size", since=since,
                              timeout=timeout, app=app)
    return report["innerWidth"]


def test_ctrl_plus_twice_zooms_to_121_percent_and_a_restart_keeps_it(desktop, site):
    site.page("/", RESIZE_REPORTER, title="Zoom")
    app, window, report = start(desktop, site)
    assert report["innerWidth"] == WIDTH
    d = desktop.display
    since = len(site.reports)
    d.key(window, "ctrl+plus")
    width_after(site, app, since, WIDTH / 1.1)
    since = len(site.reports)
    d.key(window, "ctrl+equal")  # the same key without Shift
    assert width_after(site, app, since, WIDTH / 1.21) in (1057, 1058)
    assert abs(json.loads(zoom_file(desktop).read_text())["zoom"] - 1.21) < 1e-9

    app.stop()
    since = len(site.reports)
    app, window, report = start(desktop, site, until=lambda r: top_load(r) and site.reports.index(r) >= since)
    assert abs(report["innerWidth"] - WIDTH / 1.21) <= 1, report

    since = len(site.reports)
    d.key(window, "ctrl+0")
    width_after(site, app, since, WIDTH)
    since = len(site.reports)
    d.key(window, "ctrl+minus")
    width_after(site, app, since, WIDTH * 1.1)


def test_ctrl_scroll_zooms_and_the_range_ends_at_50_and_300_percent(desktop, site):
    site.page("/", RESIZE_REPORTER, title="Zoom")
    app, window, report = start(desktop, site)
    d = desktop.display
    # Over the page, below the title bar: wheel up with Control held is one step in.
    d.run("xdotool", "mousemove", "--window", str(window), "640", "400")
    since = len(site.reports)
    d.run("xdotool", "keydown", "ctrl", "click", "4", "keyup", "ctrl")
    width_after(site, app, since, WIDTH / 1.1)
    since = len(site.reports)
    for _ in range(25):
        d.key(window, "ctrl+plus")
    width_after(site, app, since, WIDTH / 3)  # 300 %, the end of the range
    since = len(site.reports)
    d.key(window, "ctrl+plus")  # stays at 300 %
    d.key(window, "ctrl+minus")  # from 300 % to the step below it
    width_after(site, app, since, WIDTH / 1.1 ** 11)
    assert json.loads(zoom_file(desktop).read_text())["zoom"] == pytest.approx(1.1 ** 11)
    for _ in range(40):
        d.key(window, "ctrl+minus")
    width_after(site, app, 0, WIDTH * 2)
    assert json.loads(zoom_file(desktop).read_text())["zoom"] == 0.5


def test_a_corrupt_zoom_file_reads_as_100_percent(desktop, site):
    path = zoom_file(desktop)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text('{"zoom": ')
    site.page("/", RESIZE_REPORTER, title="Zoom")
    app, window, report = start(desktop, site)
    assert report["innerWidth"] == WIDTH
    since = len(site.reports)
    desktop.display.key(window, "ctrl+plus")
    width_after(site, app, since, WIDTH / 1.1)
    assert json.loads(path.read_text())["zoom"] == pytest.approx(1.1)
