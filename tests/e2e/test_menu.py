"""The menu bar as a person (through AT-SPI, like a screen reader) and the
keyboard (xdotool) use it: its layout, the page commands, Support and
Privacy, Reload on and off the site, Open at Login, the About panel and the
Edit menu on a page's text."""
import re
import statistics
import time
from pathlib import Path

import pytest

from harness.atspi import ATSPI_ENV
from harness.desktop import WAYLAND
from harness.wait import PATIENCE, observe
from harness.webserver import go_on_after_load

pytestmark = pytest.mark.needs_app

SITE = "https://localhost:47443"
ELLIPSIS = "\u2026"
SEPARATOR = ("", "separator")
LAYOUT = {
    "Nilo AI": [("About Nilo AI", "menu item"), (f"Check for Updates{ELLIPSIS}", "menu item"), SEPARATOR,
                (f"Settings{ELLIPSIS}", "menu item"), ("Open at Login", "check menu item"), SEPARATOR,
                ("Hide Nilo AI", "menu item"), SEPARATOR, ("Quit Nilo AI", "menu item")],
    "File": [("New Chat", "menu item"), ("Search Chats", "menu item"), SEPARATOR, ("Close Window", "menu item")],
    "Edit": [("Undo", "menu item"), ("Redo", "menu item"), SEPARATOR, ("Cut", "menu item"), ("Copy", "menu item"),
             ("Paste", "menu item"), ("Select All", "menu item")],
    "View": [("Reload", "menu item"), SEPARATOR, ("Toggle Full Screen", "menu item")],
    "Window": [("Minimize", "menu item"), ("Zoom", "menu item")],
    "Help": [("Nilo AI Support", "menu item"), ("Privacy Policy", "menu item")],
}
COMMANDS = {"new-chat": ("File", "New Chat"), "search": ("File", "Search Chats"),
            "settings": ("Nilo AI", f"Settings{ELLIPSIS}")}
SHORTCUTS = {"new-chat": "ctrl+shift+o", "search": "ctrl+k", "settings": "ctrl+comma"}


def hop(path):
    """A page script that goes on to `path` of the site once its load was reported."""
    return go_on_after_load(path)


def start(desktop, site, atspi, href=SITE + "/"):
    app = desktop.launch(extra_env=ATSPI_ENV)
    window = desktop.main_window(app, timeout=45)
    site.wait_report(lambda r: r.get("frame") == "top" and r["href"] == href, timeout=45, app=app)
    atspi.menus(app)
    return app, window


def commands(site):
    return [r for r in site.reports if r.get("kind") == "event" and r.get("name") == "nilo-desktop-command"]


def wait_command(site, app, cmd, since):
    return site.wait_report(lambda r: r.get("name") == "nilo-desktop-command" and r.get("cmd") == cmd,
                            kind="event", since=since, timeout=PATIENCE, app=app)


def wait_load(site, app, path, since=0, timeout=PATIENCE):
    return site.wait_report(lambda r: r.get("frame") == "top" and r["href"] == SITE + path,
                            since=since, timeout=timeout, app=app)


def map_state(desktop, window):
    return re.search(r"Map State:\s*(\w+)", desktop.display.run("xwininfo", "-id", str(window))).group(1)


def wait_map_state(desktop, window, state, timeout=PATIENCE):
    deadline = time.monotonic() + timeout
    while map_state(desktop, window) != state and time.monotonic() < deadline:
        time.sleep(0.1)
    return map_state(desktop, window)


def test_menu_bar_edit_menu_on_page_text_and_about_panel(desktop, site, atspi):
    site.page("/", """
        <p id="source">Quoted words 42</p><input id="field" value="">
        <script>
          const field = document.getElementById('field');
          field.addEventListener('input', () => e2eReport('input', { value: field.value }));
          addEventListener('load', () => {
            const range = document.createRange();
            range.selectNodeContents(document.getElementById('source'));
            getSelection().removeAllRanges();
            getSelection().addRange(range);
          });
          // As a chat site does for Search Chats: the search field takes the focus.
          addEventListener('nilo-desktop-command', (e) => { if (e.detail.cmd === 'search') field.focus(); });
        </script>""", title="Site home")
    app, window = start(desktop, site, atspi)

    menus = atspi.menus(app)
    assert [m["name"] for m in menus] == list(LAYOUT)
    for menu in menus:
        assert [(i["name"], i["role"]) for i in menu["items"]] == LAYOUT[menu["name"]], menu["name"]
    print("shortcuts:", {i["name"]: i["shortcut"] for m in menus for i in m["items"] if i["shortcut"]})

    # Copy the page's selected text, put the focus into its field, paste.
    desktop.display.pointer_into(window)
    atspi.choose(app, "Edit", "Copy")
    since = len(site.reports)
    atspi.choose(app, "File", "Search Chats")
    wait_command(site, app, "search", since)
    atspi.choose(app, "Edit", "Paste")
    pasted = site.wait_report(kind="input", since=since, timeout=PATIENCE, app=app)
    assert pasted["value"] == "Quoted words 42"

    atspi.choose(app, "Nilo AI", "About Nilo AI")
    texts = atspi.dialog_texts(app, "About Nilo AI")
    desktop.screenshot("about")
    for expected in ("Nilo AI", "0.2.0", "\u00a9 2026 Vozoza", "The only assistant you'll ever need."):
        assert expected in texts, f"{expected!r} not on the About panel: {texts}"


@pytest.mark.parametrize("display_server", [WAYLAND])
def test_menu_bar_and_about_panel_on_wayland(desktop, site, atspi):
    app, window = start(desktop, site, atspi)
    menus = atspi.menus(app)
    assert [m["name"] for m in menus] == list(LAYOUT)
    for menu in menus:
        assert [(i["name"], i["role"]) for i in menu["items"]] == LAYOUT[menu["name"]], menu["name"]
    atspi.choose(app, "Nilo AI", "About Nilo AI")
    texts = atspi.dialog_texts(app, "About Nilo AI")
    desktop.screenshot("about")
    for expected in ("Nilo AI", "0.2.0", "\u00a9 2026 Vozoza", "The only assistant you'll ever need."):
        assert expected in texts, f"{expected!r} not on the About panel: {texts}"
    assert "About Nilo AI" in desktop.display.describe_windows(), "the panel is a window of its own"


def test_chat_commands_support_privacy_and_bring_forward(desktop, site, atspi):
    site.page("/", "<p>home</p>" + hop("/a/b/c"), title="Site home")
    site.page("/a/b/c", "<p>a deeper page</p>", title="Deep")
    site.page("/support", "<p>support</p>" + hop("/x/y/z"), title="Support")
    site.page("/x/y/z", "<p>another deeper page</p>", title="Deep again")
    site.page("/privacy", "<p>privacy</p>", title="Privacy")
    app, window = start(desktop, site, atspi, href=SITE + "/a/b/c")
    d = desktop.display

    expected = []
    for cmd, path in COMMANDS.items():
        since = len(site.reports)
        atspi.choose(app, *path)
        event = wait_command(site, app, cmd, since)
        assert event["detail"] == {"cmd": cmd} and event["href"] == SITE + "/a/b/c"
        expected.append(cmd)
    for cmd, keys in SHORTCUTS.items():
        since = len(site.reports)
        d.key(window, keys)
        wait_command(site, app, cmd, since)
        expected.append(cmd)

    # The figure: choosing New Chat to the page's event, ten times.
    delays = []
    for _ in range(10):
        since = len(site.reports)
        chosen = atspi.choose(app, "File", "New Chat")
        event = wait_command(site, app, "new-chat", since)
        delays.append(event["at"] / 1000 - chosen)
        expected.append("new-chat")
    print(f"New Chat to the page's event: median {statistics.median(delays) * 1000:.1f} ms "
          f"(min {min(delays) * 1000:.1f}, max {max(delays) * 1000:.1f}) over {len(delays)}")
    # A second event for any choice above would reach the page before the
    # event of a choice made after them all.
    since = len(site.reports)
    atspi.choose(app, "File", "Search Chats")
    wait_command(site, app, "search", since)
    expected.append("search")
    assert [e["cmd"] for e in commands(site)] == expected, "each choice is exactly one event"

    since = len(site.reports)
    atspi.choose(app, "Help", "Nilo AI Support")
    wait_load(site, app, "/support", since)
    wait_load(site, app, "/x/y/z", since)
    atspi.choose(app, "Help", "Privacy Policy")
    wait_load(site, app, "/privacy", since)

    # Minimized (without a window manager: unmapped, which GTK takes as
    # iconified), New Chat brings the window back.
    d.run("xdotool", "windowunmap", "--sync", str(window))
    assert map_state(desktop, window) == "IsUnMapped"
    since = len(site.reports)
    atspi.choose(app, "File", "New Chat")
    wait_command(site, app, "new-chat", since)
    assert wait_map_state(desktop, window, "IsViewable") == "IsViewable", "the window stayed minimized"
    desktop.screenshot("brought-back")


def test_reload_on_a_site_page(desktop, site, atspi):
    site.page("/", "<p>home</p>" + hop("/chat/42"), title="Site home")
    site.page("/chat/42", "<p>chat</p>", title="Chat")
    app, window = start(desktop, site, atspi, href=SITE + "/chat/42")

    def navigations(path):
        return [r for r in site.requests if r.path == path and r.header("sec-fetch-mode") == "navigate"]

    since = len(site.reports)
    atspi.choose(app, "View", "Reload")
    wait_load(site, app, "/chat/42", since)
    since = len(site.reports)
    desktop.display.key(window, "ctrl+r")
    wait_load(site, app, "/chat/42", since)
    assert len(navigations("/chat/42")) == 3 and len(navigations("/")) == 1, "the page itself was reloaded"


def test_open_at_login(desktop, site, atspi, app_binary):
    autostart = Path(desktop.dirs["XDG_CONFIG_HOME"]) / "autostart"
    entry = autostart / "vid.uzarov.arodude.desktop"

    def mark(app):
        return atspi.item(app, "Nilo AI", "Open at Login")["checked"]

    def wait_mark(app, want):
        deadline = time.monotonic() + PATIENCE
        while mark(app) != want and time.monotonic() < deadline:
            time.sleep(0.1)
        return mark(app)

    app, window = start(desktop, site, atspi)
    assert mark(app) is False and not entry.exists()
    atspi.choose(app, "Nilo AI", "Open at Login")
    assert wait_mark(app, True) is True
    text = entry.read_text()
    assert "\nName=Nilo AI\n" in text and f'\nExec="{app_binary}"\n' in text, text
    assert [p.name for p in autostart.iterdir()] == [entry.name], "no temporary file is left"

    desktop.display.close(window)
    assert app.wait_exit(timeout=PATIENCE) == 0
    app, window = start(desktop, site, atspi)
    assert mark(app) is True, "registered at login: the mark starts on"
    atspi.choose(app, "Nilo AI", "Open at Login")
    assert wait_mark(app, False) is False
    assert not entry.exists()

    # The autostart folder cannot be made: the switch fails and the mark stays off.
    autostart.rmdir()
    autostart.write_text("not a folder")
    atspi.choose(app, "Nilo AI", "Open at Login")
    observe(1.0)  # nothing announces a switch that failed
    assert mark(app) is False
    assert autostart.read_text() == "not a folder"
