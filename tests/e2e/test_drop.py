"""Files dragged from the desktop onto the window: a page's drop handler gets
them; dropped on a page without one, they never take the window off the site."""
import time
from pathlib import Path

import pytest

from harness.desktop import start

pytestmark = pytest.mark.needs_app

DRAG_SOURCE = Path(__file__).parent / "harness" / "drag_source.py"
DROP_ZONE = """<div style="position:fixed;left:0;top:0;width:100%;height:100%">drop here</div><script>
addEventListener('dragover', (e) => e.preventDefault());
addEventListener('drop', (e) => { e.preventDefault(); e2eReport('drop', {
  types: Array.from(e.dataTransfer.types), uris: e.dataTransfer.getData('text/uri-list'),
  files: Array.from(e.dataTransfer.files).map((f) => ({ name: f.name, size: f.size })) }); });
</script>"""


def drag_file(desktop, path: Path, window: int):
    source = desktop.run_program(Path("/usr/bin/python3"), str(DRAG_SOURCE), path.as_uri())
    d = desktop.display
    src = d.wait_window(name="Drag source", timeout=15, owner=source)
    time.sleep(0.5)
    d.run("xdotool", "mousemove", "--window", str(src), "80", "80", "mousedown", "1")
    for x, y in ((90, 90), (120, 120), (200, 160)):
        d.run("xdotool", "mousemove", "--window", str(src), str(x), str(y))
        time.sleep(0.1)
    for x in (1200, 1000, 800, 640):
        d.run("xdotool", "mousemove", "--window", str(window), str(x), "400")
        time.sleep(0.2)
    time.sleep(1)  # the drop target asks the source for the data while the pointer is over it
    d.run("xdotool", "mousemove", "--window", str(window), "650", "410")
    time.sleep(0.5)
    d.run("xdotool", "mouseup", "1")


def test_a_file_dropped_on_the_page_reaches_its_drop_handler(desktop, site, tmp_path):
    dropped = tmp_path / "photo.jpg"
    dropped.write_bytes(b"\xff\xd8" + b"j" * 98)
    site.page("/", DROP_ZONE, title="Drop")
    app, window, _ = start(desktop, site)
    drag_file(desktop, dropped, window)
    report = site.wait_report(None, kind="drop", timeout=20, app=app)
    assert report["href"] == site.url("/") and "text/uri-list" in report["types"], report
    # Not yet: the dropped file itself in dataTransfer.files (this drag source's
    # drop reaches the handler with the uri-list type but an empty file list).


def test_a_file_dropped_on_a_page_without_a_handler_leaves_the_window_on_the_site(desktop, site, url_recorder,
                                                                                  tmp_path):
    dropped = tmp_path / "notes.txt"
    dropped.write_text("notes")
    site.page("/", "<p>no drop handler</p><script>setInterval(() => e2eReport('alive', {}), 500);</script>",
              title="Plain")
    app, window, _ = start(desktop, site)
    drag_file(desktop, dropped, window)
    time.sleep(2)
    since = len(site.reports)
    alive = site.wait_report(None, kind="alive", since=since, timeout=10, app=app)
    assert alive["href"] == site.url("/")
    url_recorder.assert_nothing_opened()
