"""A full disk: HOME and the download folder on a small file system filled to
the last byte. The window's state, the zoom level and a microphone answer are
not saved, and the files an earlier run wrote stay as they were, with no
temporary file beside them; a download is announced as not saved, with the
reason, and leaves no partial file. The application keeps running and says
each failure in one line. Once space comes back, each save works again."""
from __future__ import annotations

import json
import re
from pathlib import Path

import pytest

from harness.desktop import start, top_load
from harness.audio import fake_microphone
from harness.product import APP_NAME, SITE_ORIGIN
from harness.small_fs import FILLER, SmallFilesystem
from harness.wait import PATIENCE, until
from harness.webserver import OrderQueue, Response

pytestmark = [pytest.mark.needs_app, pytest.mark.as_user]

APP_ID = "vid.uzarov.arodude"
STATE_FILES = (".window-state.json", ".zoom.json", ".media-permissions.json")
NO_SPACE = "No space left on device"
PROMPT_TITLE = "Microphone"
BODY = bytes(range(256)) * 80  # 20 KiB: more than one page of the file system

# The page runs what the test hands it through /next: "mic" asks for the
# microphone, anything else is a URL to go to (a download). Each resize is
# reported, so the test knows the window's size and zoom reached the page.
PAGE = """<p>full disk</p><script>
addEventListener('resize', () => e2eReport('size', { innerWidth }));
const next = () => fetch('/next').then(r => r.text()).then(t => {
  if (t === 'mic') {
    navigator.mediaDevices.getUserMedia({ audio: true }).then(
      (s) => e2eReport('media', { result: 'granted' }), (e) => e2eReport('media', { result: e.name }));
  } else if (t) {
    location.href = t;
  }
  setTimeout(next, 200);
});
next();
</script>"""


@pytest.fixture
def small_home(desktop):
    # Small, yet with room for what else a run writes into HOME once space
    # is back (GStreamer's registry cache alone takes about 300 KB).
    fs = SmallFilesystem(desktop.home, "2m", owner=desktop.user)
    yield fs
    fs.unmount()


def state_dir(desktop) -> Path:
    return Path(desktop.dirs["XDG_DATA_HOME"]) / APP_ID


def state_bytes(desktop) -> dict[str, bytes]:
    return {name: (state_dir(desktop) / name).read_bytes() for name in STATE_FILES}


def leftovers(folder: Path) -> list[str]:
    """Temporary files of a save or a download: "<file>.XXXXXX", ".<name>.XXXXXX.part", WebKit's own."""
    rx = re.compile(r"\.json\.[A-Za-z0-9]{6}$|\.part$|\.wkdownload$")
    return [str(p) for p in folder.rglob("*") if rx.search(p.name)]


def failure_lines(app) -> list[str]:
    return [l for l in app.stderr_lines if re.match(r"^\[(window-state|zoom|media-permissions|download)\]", l)
            and not l.startswith("[download] saved ")]


def geometry_is(d, window, x, y, w, h):
    return d.wait_geometry(window, lambda g: (g.x, g.y, g.width, g.height) == (x, y, w, h))


def resize_and_close(desktop, site, app, window, x, y, w, h, zoom):
    d = desktop.display
    since = len(site.reports)
    d.move(window, x, y)
    d.resize(window, w, h)
    geometry_is(d, window, x, y, w, h)
    # The page sees the new width once the application has taken the move and
    # the resize after it; it then knows what to remember.
    site.wait_report(lambda r: abs(r["innerWidth"] - w / zoom) <= 1, kind="size", since=since, app=app)
    d.close(window)
    assert app.wait_exit(timeout=PATIENCE) == 0


def zoom_in(desktop, site, app, window, width_after):
    since = len(site.reports)
    desktop.display.key(window, "ctrl+plus")
    site.wait_report(lambda r: abs(r["innerWidth"] - width_after) <= 1, kind="size", since=since, app=app)


def answer_microphone_prompt(desktop, site, app, queue):
    since = len(site.reports)
    queue.go("mic")
    prompt = desktop.display.wait_window(name=PROMPT_TITLE, timeout=PATIENCE, owner=app)
    desktop.display.key(prompt, "Return")  # the prompt's default button, Allow
    assert site.wait_report(None, kind="media", since=since, app=app)["result"] == "granted"


def test_a_full_disk_keeps_the_earlier_files_and_the_app_says_what_was_not_saved(
        desktop, site, small_home, notification_server):
    downloads = desktop.home / "Fetched"
    downloads.mkdir()
    (Path(desktop.dirs["XDG_CONFIG_HOME"]) / "user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/Fetched"\n')
    site.route("/a.txt", Response(body=BODY, content_type="application/octet-stream",
                                  headers=[("Content-Disposition", 'attachment; filename="a.txt"')]))
    site.page("/", PAGE, title="Full disk")
    queue = OrderQueue(site)
    fake_microphone(desktop)  # its own files go into HOME while there is room
    d = desktop.display

    # An earlier run, with room: its window's state, one zoom step, and a
    # camera answer of the site's (so the microphone still gets a prompt).
    app, window, _ = start(desktop, site)
    zoom_in(desktop, site, app, window, 1280 / 1.1)
    (state_dir(desktop) / ".media-permissions.json").write_text(
        json.dumps({SITE_ORIGIN: {"camera": "deny"}}, indent=2) + "\n")
    resize_and_close(desktop, site, app, window, 210, 140, 1000, 700, zoom=1.1)
    earlier = state_bytes(desktop)

    # Full: every save of this run fails.
    small_home.fill()
    since = len(site.reports)
    app, window, _ = start(desktop, site, until=lambda r: top_load(r) and site.reports.index(r) >= since)
    geometry_is(d, window, 210, 140, 1000, 700)
    # Filled again before each save: WebKit's own files come and go meanwhile.
    small_home.fill()
    zoom_in(desktop, site, app, window, 1000 / 1.21)
    app.wait_line(r"^\[zoom\] ")
    small_home.fill()
    answer_microphone_prompt(desktop, site, app, queue)
    app.wait_line(r"^\[media-permissions\] ")
    small_home.fill()
    queue.go("/a.txt")
    app.wait_line(r"^\[download\] a\.txt ")
    call = notification_server.wait_call(
        "Notify", lambda c: c["app_name"] == APP_NAME and "a.txt" in c["body"], timeout=PATIENCE)
    assert call["summary"] == "Download failed", call
    assert call["body"].startswith("a.txt was not saved: ") and NO_SPACE in call["body"], call
    assert "open" not in call["actions"][0::2], call  # nothing to open
    assert [p.name for p in downloads.iterdir()] == [], "a download left a file on the full disk"
    assert app.running()
    small_home.fill()
    resize_and_close(desktop, site, app, window, 300, 200, 1100, 750, zoom=1.21)

    # One line for each save that failed, saying what and why.
    lines = failure_lines(app)
    assert [l.split("]")[0] + "]" for l in lines] == ["[zoom]", "[media-permissions]", "[download]", "[window-state]"], \
        lines
    assert all(NO_SPACE in l for l in lines), lines
    assert all("not saved" in l for l in lines if not l.startswith("[download]")), lines
    # The earlier run's files, byte for byte, still readable, and nothing beside them.
    assert state_bytes(desktop) == earlier
    for text in earlier.values():
        json.loads(text)
    assert leftovers(desktop.home) == []

    # Room again: the state of the earlier run comes back, and each save works.
    small_home.free()
    since = len(site.reports)
    app, window, report = start(desktop, site, until=lambda r: top_load(r) and site.reports.index(r) >= since)
    geometry_is(d, window, 210, 140, 1000, 700)
    assert abs(report["innerWidth"] - 1000 / 1.1) <= 1, report
    zoom_in(desktop, site, app, window, 1000 / 1.21)
    until(lambda: json.loads((state_dir(desktop) / ".zoom.json").read_text())["zoom"] == pytest.approx(1.21),
          what="the zoom file at 121 %", owner=app)
    answer_microphone_prompt(desktop, site, app, queue)  # unsaved, so asked again
    until(lambda: json.loads((state_dir(desktop) / ".media-permissions.json").read_text()) ==
          {SITE_ORIGIN: {"camera": "deny", "microphone": "allow"}}, what="the microphone answer saved", owner=app)
    queue.go("/a.txt")
    app.wait_line(r"^\[download\] saved ")
    until(lambda: (downloads / "a.txt").exists() and (downloads / "a.txt").read_bytes() == BODY,
          what="a.txt saved whole", owner=app)
    resize_and_close(desktop, site, app, window, 300, 200, 1100, 750, zoom=1.21)
    assert failure_lines(app) == []
    states = json.loads((state_dir(desktop) / ".window-state.json").read_text())
    assert (states["main"]["x"], states["main"]["y"], states["main"]["width"], states["main"]["height"]) == \
        (300, 200, 1100, 750), states
    assert leftovers(desktop.home) == []
    assert FILLER not in [p.name for p in desktop.home.iterdir()]
