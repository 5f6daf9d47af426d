"""Files from the desktop: a page's file input opens the GTK file chooser with
the input's accept types and multiple selection, and what is chosen there
reaches the page."""
import time

import pytest

from harness.atspi import ATSPI_ENV
from harness.desktop import start

pytestmark = pytest.mark.needs_app

# The input covers the page, so a click anywhere on it opens the chooser.
FILE_INPUT = """<input type="file" id="f" %s style="position:fixed;left:0;top:0;width:100%%;height:100%%">
<script>
document.getElementById('f').addEventListener('change', (e) => e2eReport('files', {
  files: Array.from(e.target.files).map((f) => ({ name: f.name, size: f.size })) }));
</script>"""


def choose_through_the_dialog(desktop, atspi, app, window, title, path):
    d = desktop.display
    d.run("xdotool", "mousemove", "--window", str(window), "640", "400", "click", "1")
    dialog = d.wait_window(name=title, timeout=20, owner=app)
    assert atspi.dialog_texts(app, title), "the chooser is not visible to assistive technologies"
    # Ctrl+L shows the chooser's location field, focused: first the folder
    # (Return opens it), then the file's name in it, as a person would.
    d.run("xdotool", "mousemove", "--window", str(dialog), "60", "60")
    d.run("xdotool", "key", "ctrl+l")
    atspi.set_text(app, title, str(path.parent) + "/")
    time.sleep(1)
    d.run("xdotool", "key", "Return")
    time.sleep(1)
    d.run("xdotool", "key", "ctrl+l")
    atspi.set_text(app, title, path.name)
    time.sleep(1)
    atspi.press(app, title, "Open")


def test_a_file_chosen_in_the_dialog_reaches_the_page_with_its_name_and_size(desktop, site, atspi, tmp_path):
    chosen = tmp_path / "notes for the chat.txt"
    chosen.write_bytes(b"x" * 1234)
    site.page("/", FILE_INPUT % 'accept=".txt,text/plain"', title="Upload")
    app, window, _ = start(desktop, site, extra_env=ATSPI_ENV)
    choose_through_the_dialog(desktop, atspi, app, window, "Select File", chosen)
    report = site.wait_report(None, kind="files", timeout=20, app=app)
    assert report["files"] == [{"name": "notes for the chat.txt", "size": 1234}]
    assert app.running() and desktop.display.windows(name="Nilo AI")


def test_a_multiple_input_opens_the_chooser_for_several_files(desktop, site, atspi, tmp_path):
    chosen = tmp_path / "image.png"
    chosen.write_bytes(b"\x89PNG" + b"\0" * 60)
    site.page("/", FILE_INPUT % 'multiple accept="image/*"', title="Upload")
    app, window, _ = start(desktop, site, extra_env=ATSPI_ENV)
    choose_through_the_dialog(desktop, atspi, app, window, "Select Files", chosen)
    report = site.wait_report(None, kind="files", timeout=20, app=app)
    assert report["files"] == [{"name": "image.png", "size": 64}]
