"""The page's context menu (a real right-click, read through AT-SPI) offers
what makes sense in an application window: no Back, Forward, Stop or Reload,
nothing that opens a new window, no inspector; copying, pasting and saving a
linked file stay, and saving goes through the download rules."""
from __future__ import annotations

from pathlib import Path

import pytest

from harness.atspi import ATSPI_ENV
from harness.desktop import start
from harness.wait import PATIENCE, until
from harness.webserver import PAINTED, Response

pytestmark = pytest.mark.needs_app

GONE = {"Back", "Forward", "Stop", "Reload", "Open Link in New Window", "Open Image in New Window",
        "Open Frame in New Window", "Inspect Element"}

PAGE = """
<a id="link" href="/file.txt" style="position:fixed;left:0;top:0;width:50%;height:50%;display:block;
   font-size:40px;background:#eef">a linked file</a>
<textarea id="field" style="position:fixed;left:50%;top:0;width:50%;height:100%;margin:0;border:0;
   font-size:30px">some text</textarea>
<script>
document.addEventListener('contextmenu', (e) => e2eReport('contextmenu', { target: e.target.id || e.target.tagName }));
</script>
""" + PAINTED


def right_click(desktop, window, x: int, y: int) -> None:
    desktop.display.run("xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", "3")


def close_menu(desktop, atspi, app) -> None:
    desktop.display.run("xdotool", "key", "Escape")
    atspi.wait_popup_closed(app)


def names(items) -> list[str]:
    return [n for n in items or [] if n]


def test_context_menu_offers_only_what_makes_sense(desktop, site, atspi):
    folder = desktop.home / "Fetched"
    folder.mkdir()
    (Path(desktop.dirs["XDG_CONFIG_HOME"]) / "user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/Fetched"\n')
    site.route("/file.txt", Response(body=b"linked file\n", content_type="text/plain"))
    site.page("/", PAGE, title="Menu")
    app, window, _ = start(desktop, site, extra_env=ATSPI_ENV)
    site.wait_report(kind="painted", timeout=PATIENCE, app=app)
    g = desktop.display.geometry(window)

    # The page itself: WebKit offers only history and loading here, so no menu
    # shows, though the click reached the page.
    right_click(desktop, window, int(g.width * 0.25), int(g.height * 0.9))
    site.wait_report(lambda r: r.get("target") in ("BODY", "HTML"), kind="contextmenu", timeout=PATIENCE, app=app)
    # Nothing tells that no menu will come: a menu gets 3 s to show.
    assert atspi.popup_menu(app, timeout=3) == []
    close_menu(desktop, atspi, app)

    # The text field: editing stays.
    right_click(desktop, window, int(g.width * 0.75), int(g.height * 0.6))
    field = names(atspi.popup_menu(app))
    assert {"Copy", "Paste", "Select All"} <= set(field), field
    assert not GONE & set(field), field
    close_menu(desktop, atspi, app)

    # A link: copying its address and saving its file stay, a new window does not.
    right_click(desktop, window, int(g.width * 0.25), int(g.height * 0.3))
    link = names(atspi.popup_menu(app))
    assert {"Copy Link Location", "Download Linked File"} <= set(link), link
    assert not GONE & set(link), link
    atspi.popup_choose(app, "Download Linked File")
    until(lambda: (folder / "file.txt").exists(), what=lambda: f"the file to be saved; saved: {list(folder.iterdir())}",
          owner=app)
    assert (folder / "file.txt").read_bytes() == b"linked file\n"
