"""Downloads land in the desktop's download folder (here the test's own, named
in its user-dirs.dirs, as a person's desktop names it) and never overwrite
anything: a second file of the same name becomes "name (1).ext". A finished
download is announced by a notification whose "Open" button opens the file
with the default handler; a download cut off half-way leaves nothing behind.
"""
from __future__ import annotations

import os
import re
import time
from pathlib import Path

import pytest

from harness.desktop import start
from harness.opener import DESKTOP_ID
from harness.product import APP_NAME
from harness.webserver import OrderQueue, Response

pytestmark = [pytest.mark.needs_app, pytest.mark.as_user]

FIRST = b"first download\n"
SECOND = b"second download, same name\n"


@pytest.fixture
def downloads(desktop) -> Path:
    """The test's download folder, named the way a desktop names it."""
    folder = desktop.home / "Fetched"
    folder.mkdir()
    config = Path(desktop.dirs["XDG_CONFIG_HOME"])
    (config / "user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/Fetched"\n')
    return folder


def attachment(body: bytes, name: str = "a.txt", **fields) -> Response:
    return Response(body=body, content_type="text/plain",
                    headers=[("Content-Disposition", f'attachment; filename="{name}"')], **fields)


def files_in(folder: Path) -> dict[str, bytes]:
    return {p.name: p.read_bytes() for p in folder.iterdir()}


def wait_files(folder: Path, expected: dict[str, bytes], timeout: float = 20) -> None:
    deadline = time.monotonic() + timeout
    while files_in(folder) != expected:
        if time.monotonic() > deadline:
            raise AssertionError(f"download folder holds {files_in(folder)}, expected {expected}")
        time.sleep(0.1)


DOWNLOAD_ON_REQUEST = """<script>
// Each "go" report asks the server for the next download; the page starts it
// by navigating to the attachment, as a site's download link does.
let n = 0;
const next = () => fetch('/next?n=' + n).then(r => r.text()).then(t => {
  if (t) { n++; location.href = t; }
  setTimeout(next, 200);
});
next();
</script>"""


def test_same_name_twice_keeps_both_files(desktop, site, downloads, notification_server):
    site.route("/a1.txt", attachment(FIRST))
    site.route("/a2.txt", attachment(SECOND))
    site.page("/", DOWNLOAD_ON_REQUEST, title="Downloads")
    queue = OrderQueue(site)
    app, _, _ = start(desktop, site)

    queue.go("/a1.txt")
    wait_files(downloads, {"a.txt": FIRST})
    queue.go("/a2.txt")
    wait_files(downloads, {"a.txt": FIRST, "a (1).txt": SECOND})

    # Each finished download was announced, naming its file, with an Open button.
    def notified(name):
        return notification_server.wait_call(
            "Notify", lambda c: c["app_name"] == APP_NAME and name in c["body"], timeout=10)
    umask = os.umask(0)
    os.umask(umask)
    for name in ("a.txt", "a (1).txt"):
        # Saved with the mode of any new file of the user's, not a temporary file's 0600.
        assert (downloads / name).stat().st_mode & 0o777 == 0o666 & ~umask, name
        call = notified(name)
        # The installed icon, by the name the desktop entry gives it.
        assert call["app_icon"] == "vid.uzarov.arodude", call
        assert call["hints"].get("desktop-entry") == "vid.uzarov.arodude", call
        assert "open" in call["actions"][0::2], call
        assert call["actions"][call["actions"].index("open") + 1] == "Open", call
    assert app.running()


def test_open_button_opens_the_file(desktop, site, downloads, notification_server, url_recorder):
    # The recorder stands in for the default program of plain text files.
    data_home = Path(desktop.dirs["XDG_DATA_HOME"])
    entry = data_home / "applications" / DESKTOP_ID
    entry.write_text(re.sub(r"^MimeType=(.*)$", r"MimeType=\1text/plain;", entry.read_text(), flags=re.M))
    mimeapps = Path(desktop.dirs["XDG_CONFIG_HOME"]) / "mimeapps.list"
    mimeapps.write_text(mimeapps.read_text().replace(
        "[Default Applications]\n", f"[Default Applications]\ntext/plain={DESKTOP_ID};\n"))

    site.route("/report.txt", attachment(FIRST, name="report.txt"))
    site.page("/", DOWNLOAD_ON_REQUEST, title="Downloads")
    queue = OrderQueue(site)
    start(desktop, site)
    queue.go("/report.txt")
    wait_files(downloads, {"report.txt": FIRST})
    call = notification_server.wait_call("Notify", lambda c: "report.txt" in c["body"], timeout=10)

    notification_server.invoke_action(desktop.bus, call["id"], "open")
    opened = url_recorder.wait_opened(timeout=15)
    assert [Path(u.removeprefix("file://")) for u in opened] == [downloads / "report.txt"], opened


def test_cut_off_download_leaves_nothing(desktop, site, downloads, notification_server):
    body = b"x" * 200_000
    site.route("/big.bin", attachment(body, name="big.bin", cut_after=50_000))
    site.route("/a.txt", attachment(FIRST))
    site.page("/", DOWNLOAD_ON_REQUEST, title="Downloads")
    queue = OrderQueue(site)
    app, _, _ = start(desktop, site)

    queue.go("/big.bin")
    app.wait_line(r"^\[download\] big\.bin failed", timeout=20)
    # Nothing of it stays, not even a partial file under another name; and
    # the next download still works.
    assert files_in(downloads) == {}
    queue.go("/a.txt")
    wait_files(downloads, {"a.txt": FIRST})
    assert not notification_server.calls("Notify") or all(
        "big.bin" not in c["body"] for c in notification_server.calls("Notify"))


def test_page_made_file_and_hostile_names(desktop, site, downloads, notification_server):
    """A file the page makes itself (a blob with the download attribute), and
    names from outside that try to leave the folder or hide in it."""
    site.route("/escape", attachment(SECOND, name="../../escape.txt"))
    site.route("/hidden", attachment(FIRST, name=".bashrc"))
    site.page("/", DOWNLOAD_ON_REQUEST + """<script>
window.addEventListener('load', () => {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob(['made by the page\\n'], { type: 'text/plain' }));
  a.download = 'notes.txt';
  document.body.appendChild(a);
  a.click();
});
</script>""", title="Downloads")
    queue = OrderQueue(site)
    start(desktop, site)
    wait_files(downloads, {"notes.txt": b"made by the page\n"})
    queue.go("/escape")
    queue.go("/hidden")
    wait_files(downloads, {"notes.txt": b"made by the page\n", "escape.txt": SECOND, "bashrc": FIRST})
    assert not (desktop.home / "escape.txt").exists()
    assert not (desktop.home.parent / "escape.txt").exists()
