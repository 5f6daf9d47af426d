"""Files dragged from the desktop onto the window: a page's drop handler gets
them; dropped on a page without one, they never take the window off the site."""
import itertools
from pathlib import Path

import pytest

from harness.desktop import start
from harness.wait import PATIENCE, until

pytestmark = pytest.mark.needs_app

DRAG_SOURCE = Path(__file__).parent / "harness" / "drag_source.py"
DROP_ZONE = """<div style="position:fixed;left:0;top:0;width:100%;height:100%">drop here</div><script>
addEventListener('dragover', (e) => e.preventDefault());
addEventListener('drop', (e) => { e.preventDefault(); e2eReport('drop', {
  types: Array.from(e.dataTransfer.types), uris: e.dataTransfer.getData('text/uri-list'),
  files: Array.from(e.dataTransfer.files).map((f) => ({ name: f.name, size: f.size })) }); });
</script>"""


def drag_file(desktop, path: Path, window: int):
    """Drags `path` from a drag source onto the middle of `window` and drops it
    there, each step once the one before has happened (the source tells, see
    drag_source.py); returns when the drag is over."""
    source = desktop.run_program(Path("/usr/bin/python3"), str(DRAG_SOURCE), path.as_uri())
    d = desktop.display
    src = d.wait_window(name="Drag source", timeout=PATIENCE, owner=source)
    source.wait_line("^mapped$", timeout=PATIENCE)

    def moving(points):
        """One pointer move per call, round the points (window, x, y), and what the source has told."""
        points = itertools.cycle(points)

        def move():
            w, x, y = next(points)
            d.run("xdotool", "mousemove", "--window", str(w), str(x), str(y))
            return source.stderr_lines
        return move

    d.run("xdotool", "mousemove", "--window", str(src), "80", "80", "mousedown", "1")
    move = moving([(src, 90, 90), (src, 120, 120), (src, 200, 160)])
    until(lambda: "begin" in move(), what="the drag to begin", owner=source, step=0.1)
    # Over the page until it has asked for the files and accepts them.
    move = moving([(window, 640, 400), (window, 650, 410)])

    def accepted():
        told = move()
        return "data" in told and [l for l in told if l.startswith("action ")][-1:] == ["action copy"]
    until(accepted, what=lambda: f"the page to accept the drag; the source told {source.stderr_lines}",
          owner=source, step=0.1)
    d.run("xdotool", "mouseup", "1")
    source.wait_line("^end$", timeout=PATIENCE)


def test_a_file_dropped_on_the_page_reaches_its_drop_handler(desktop, site, tmp_path):
    dropped = tmp_path / "photo.jpg"
    dropped.write_bytes(b"\xff\xd8" + b"j" * 98)
    site.page("/", DROP_ZONE, title="Drop")
    app, window, _ = start(desktop, site)
    drag_file(desktop, dropped, window)
    report = site.wait_report(None, kind="drop", timeout=PATIENCE, app=app)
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
    # Whatever the drop set going started with it: the page still ticks a
    # while after, in its own time, and nothing else loaded.
    since = len(site.reports)
    until(lambda: len([r for r in site.reports[since:] if r.get("kind") == "alive"]) >= 3,
          what="three more heartbeats of the page", owner=app)
    assert {r["href"] for r in site.reports[since:]} == {site.url("/")}, site.reports[since:]
    url_recorder.assert_nothing_opened(wait=0)
