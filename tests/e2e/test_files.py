"""Files from the desktop: a page's file input opens the GTK file chooser with
the input's accept types and multiple selection, and what is chosen there
reaches the page."""
import time

import pytest

from harness.atspi import ATSPI_ENV
from harness.desktop import start
from harness.wait import PATIENCE, until

pytestmark = pytest.mark.needs_app

# The input covers the page, so a click anywhere on it opens the chooser.
FILE_INPUT = """<input type="file" id="f" %s style="position:fixed;left:0;top:0;width:100%%;height:100%%">
<script>
document.getElementById('f').addEventListener('change', (e) => e2eReport('files', {
  files: Array.from(e.target.files).map((f) => ({ name: f.name, size: f.size })) }));
</script>"""


def shows(atspi, app, title, text):
    """Waits until `text` is one of the names and texts of the dialog titled `title`."""
    until(lambda: text in atspi.dialog_texts(app, title), owner=app, step=0.2,
          what=lambda: f"{text!r} in the dialog {title!r}: {atspi.dialog_texts(app, title)}")


def choose_through_the_dialog(desktop, atspi, app, window, title, path):
    d = desktop.display
    d.run("xdotool", "mousemove", "--window", str(window), "640", "400", "click", "1")
    dialog = d.wait_window(name=title, timeout=PATIENCE, owner=app)
    assert atspi.dialog_texts(app, title), "the chooser is not visible to assistive technologies"
    # Ctrl+L shows the chooser's location field, focused: first the folder
    # (Return opens it, and its name shows in the path bar), then the file's
    # name in it, as a person would.
    d.run("xdotool", "mousemove", "--window", str(dialog), "60", "60")
    d.run("xdotool", "key", "ctrl+l")
    atspi.set_text(app, title, str(path.parent) + "/")
    shows(atspi, app, title, str(path.parent) + "/")
    # A Return that comes too soon after the text is lost (nothing tells when
    # the chooser will take it): Return again every 2 s until it has opened
    # the folder.
    pressed = [0.0]

    def opened():
        if path.parent.name in atspi.dialog_texts(app, title):
            return True
        if time.monotonic() - pressed[0] >= 2:
            d.run("xdotool", "key", "Return")
            pressed[0] = time.monotonic()
        return False
    until(opened, what=f"the chooser to open {path.parent}", owner=app, step=0.2)
    d.run("xdotool", "key", "ctrl+l")
    atspi.set_text(app, title, path.name)
    shows(atspi, app, title, path.name)
    atspi.press(app, title, "Open")


def test_a_file_chosen_in_the_dialog_reaches_the_page_with_its_name_and_size(desktop, site, atspi, tmp_path):
    chosen = tmp_path / "notes for the chat.txt"
    chosen.write_bytes(b"x" * 1234)
    site.page("/", FILE_INPUT % 'accept=".txt,text/plain"', title="Upload")
    app, window, _ = start(desktop, site, extra_env=ATSPI_ENV)
    choose_through_the_dialog(desktop, atspi, app, window, "Select File", chosen)
    report = site.wait_report(None, kind="files", timeout=PATIENCE, app=app)
    assert report["files"] == [{"name": "notes for the chat.txt", "size": 1234}]
    assert app.running() and desktop.display.windows(name="Nilo AI")


def test_a_multiple_input_opens_the_chooser_for_several_files(desktop, site, atspi, tmp_path):
    chosen = tmp_path / "image.png"
    chosen.write_bytes(b"\x89PNG" + b"\0" * 60)
    site.page("/", FILE_INPUT % 'multiple accept="image/*"', title="Upload")
    app, window, _ = start(desktop, site, extra_env=ATSPI_ENV)
    choose_through_the_dialog(desktop, atspi, app, window, "Select Files", chosen)
    report = site.wait_report(None, kind="files", timeout=PATIENCE, app=app)
    assert report["files"] == [{"name": "image.png", "size": 64}]
