"""What a desktop user sees around the page: the product's icon on the window
and the About panel, the microphone prompt over its window (and the switch
that forgets its answers), the menus' keyboard habits, the autostart entry
under the application's identifier, and Check for Updates… on an installed
package."""
import json
import shutil
import subprocess
import time
from pathlib import Path

import pytest

from harness.atspi import ATSPI_ENV
from harness.audio import fake_microphone
from harness.desktop import start, top_load
from harness.pixels import grab
from harness.product import SITE_ORIGIN
from harness.wait import PATIENCE, observe, until

pytestmark = pytest.mark.needs_app

APP_ID = "vid.uzarov.arodude"
ELLIPSIS = "\u2026"


def net_wm_icon(desktop, window) -> dict[int, list[int]]:
    """The window's _NET_WM_ICON as {size: ARGB cardinals} (square icons only)."""
    out = desktop.display.run("xprop", "-id", str(window), "-notype", "32c", "_NET_WM_ICON")
    assert "=" in out, f"no _NET_WM_ICON: {out!r}"
    values = [int(v) for v in out.split("=", 1)[1].replace("\n", " ").split(",") if v.strip()]
    icons, i = {}, 0
    while i + 2 <= len(values):
        w, h = values[i], values[i + 1]
        icons[w] = values[i + 2:i + 2 + w * h] if w == h else []
        i += 2 + w * h
    return icons


def png_argb(path: Path) -> list[int]:
    raw = subprocess.run(["convert", str(path), "-depth", "8", "rgba:-"], capture_output=True, check=True).stdout
    return [(raw[k + 3] << 24) | (raw[k] << 16) | (raw[k + 1] << 8) | raw[k + 2] for k in range(0, len(raw), 4)]


def icon_coloured(c) -> bool:
    """The icon's teal-to-blue face (GTK's placeholder and panel are grey, white or red)."""
    r, g, b = c
    return r < 120 and g > 110 and b > 140 and b - r > 60


def test_window_and_about_panel_show_the_product_icon(desktop, site, atspi, source_dir):
    site.page("/", "<h1>Site home</h1>", title="Site home")
    app, window, _ = start(desktop, site, extra_env=ATSPI_ENV)
    icons = net_wm_icon(desktop, window)
    print("_NET_WM_ICON sizes:", sorted(icons))
    assert {32, 128, 256} <= set(icons), sorted(icons)
    want = png_argb(source_dir / "icons" / "32x32.png")
    got = icons[32]
    # Fully transparent pixels may differ in colour; every other one is the icon's.
    assert [p for p, q in zip(got, want) if (q >> 24) and p != q] == [], "the 32 px icon is not ours"

    atspi.choose(app, "Nilo AI", f"About Nilo AI")
    about = desktop.display.wait_window(name="About Nilo AI", timeout=PATIENCE, owner=app)
    geo = desktop.display.settle(about)
    shot = grab(desktop.display, desktop.artifacts / "about-panel")
    desktop.screenshot("about-panel")
    coloured = sum(icon_coloured(shot.colour(x, y))
                   for y in range(geo.y, min(geo.y + geo.height, shot.height), 2)
                   for x in range(geo.x, min(geo.x + geo.width, shot.width), 2))
    print(f"About panel {geo}: {coloured} sampled pixels in the icon's colours")
    assert coloured > 500, "the About panel shows no product icon"


MIC_PAGE = """<p>mic</p><script>
addEventListener('load', () => navigator.mediaDevices.getUserMedia({ audio: true }).then(
  () => e2eReport('media', { result: 'granted' }), (e) => e2eReport('media', { result: e.name })));
</script>"""


def test_media_prompt_sits_on_its_window_says_it_remembers_and_can_be_forgotten(desktop, site, atspi):
    fake_microphone(desktop)
    site.page("/", MIC_PAGE, title="Mic")
    app, window, _ = start(desktop, site, extra_env=ATSPI_ENV)
    prompt = desktop.display.wait_window(name="Microphone", timeout=PATIENCE, owner=app)
    transient = desktop.display.run("xprop", "-id", str(prompt), "WM_TRANSIENT_FOR")
    print(transient.strip())
    assert transient.strip().endswith(hex(window)), f"the prompt is not attached to the window: {transient!r}"
    texts = atspi.dialog_texts(app, "Microphone")
    assert "localhost wants to use your microphone." in texts, texts
    assert any("remembers your answer" in t and "--forget-permissions" in t for t in texts), texts
    desktop.display.settle(prompt)
    desktop.screenshot("media-prompt")
    atspi.press(app, "Microphone", "Deny")
    assert site.wait_report(None, kind="media", timeout=PATIENCE, app=app)["result"] == "NotAllowedError"
    answers = desktop.home / ".local/share" / APP_ID / ".media-permissions.json"
    assert json.loads(answers.read_text()) == {SITE_ORIGIN: {"microphone": "deny"}}
    app.stop()

    forget = desktop.launch("--forget-permissions")
    assert forget.wait_exit(timeout=PATIENCE) == 0, forget.stderr_lines
    assert "Forgot the remembered microphone and camera answers." in forget.stderr_lines
    assert not answers.exists()
    app, window, _ = start(desktop, site)
    desktop.display.wait_window(name="Microphone", timeout=PATIENCE, owner=app)  # asked again


def test_menus_open_with_alt_and_show_their_shortcuts(desktop, site, atspi):
    site.page("/", "<h1>Site home</h1>", title="Site home")
    app, window, _ = start(desktop, site, extra_env=ATSPI_ENV)
    menus = atspi.menus(app)
    keys = {m["name"]: m["shortcut"] for m in menus}
    print("menu keys:", keys)
    for name, key in {"Nilo AI": "n", "File": "f", "Edit": "e", "View": "v", "Window": "w", "Help": "h"}.items():
        assert keys[name].split(";")[0].lower() == f"<alt>{key}", (name, keys[name])
    shortcuts = {i["name"]: i["shortcut"].split(";")[-1] for m in menus for i in m["items"]}
    print("item shortcuts:", shortcuts)
    for item, accel in {"New Chat": "<Primary><Shift>o", "Search Chats": "<Primary>k",
                        f"Settings{ELLIPSIS}": "<Primary>comma", "Reload": "<Primary>r"}.items():
        assert shortcuts[item].lower() == accel.lower(), (item, shortcuts[item])

    # Alt+F drops the File menu down: a pop-up window of the application's own appears.
    before = set(desktop.display.windows(pid=app.pid))
    desktop.display.key(window, "alt+f")
    popup = until(lambda: set(desktop.display.windows(pid=app.pid)) - before, what="the File menu to open",
                  owner=app)
    desktop.screenshot("after-alt-f")
    print("opened:", popup)
    desktop.display.key(window, "Escape")
    until(lambda: not set(desktop.display.windows(pid=app.pid)) & popup, what="the File menu to close", owner=app)


def test_autostart_entry_is_named_after_the_identifier_and_an_earlier_one_carries_over(desktop, site, atspi,
                                                                                       app_binary):
    autostart = Path(desktop.dirs["XDG_CONFIG_HOME"]) / "autostart"
    earlier = autostart / "Nilo AI.desktop"
    entry = autostart / f"{APP_ID}.desktop"
    autostart.mkdir(parents=True)
    earlier.write_text(f'[Desktop Entry]\nType=Application\nName=Nilo AI\nExec="{app_binary}"\nTerminal=false\n')

    def mark(app):
        return atspi.item(app, "Nilo AI", "Open at Login")["checked"]

    app, window, _ = start(desktop, site, extra_env=ATSPI_ENV)
    atspi.menus(app)
    assert mark(app) is True, "switched on by an earlier version: still on"
    assert sorted(p.name for p in autostart.iterdir()) == [entry.name], "moved under the identifier"
    text = entry.read_text()
    assert "\nName=Nilo AI\n" in text and f"\nIcon={APP_ID}\n" in text and f'\nExec="{app_binary}"\n' in text, text

    earlier.write_text(entry.read_text())  # an earlier version switched on again meanwhile
    atspi.choose(app, "Nilo AI", "Open at Login")
    until(lambda: mark(app) is False, what="the mark to go off", owner=app)
    assert list(autostart.iterdir()) == [], "switching off leaves no entry"


def test_check_for_updates_on_an_installed_package(desktop, site, atspi, app_binary, tmp_path):
    bin_dir = tmp_path / "usr" / "bin"
    bin_dir.mkdir(parents=True)
    installed = bin_dir / "nilo-ai"
    shutil.copy2(app_binary, installed)
    # The build's executable finds the application module beside itself.
    shutil.copy2(app_binary.parent / "libnilo-ai.so", bin_dir)
    site.page("/", "<h1>Site home</h1>", title="Site home")
    app = desktop.run_program(installed, extra_env=ATSPI_ENV)
    desktop.main_window(app, timeout=45)
    site.wait_report(top_load, app=app, timeout=45)
    atspi.menus(app)
    observe(2.0)  # the automatic check starts at once; an error line would be there by now
    assert not [line for line in app.stderr_lines if line.startswith("[updater] error")], app.stderr_lines

    atspi.choose(app, "Nilo AI", f"Check for Updates{ELLIPSIS}")
    title = "Updates come with your system"
    texts = atspi.dialog_texts(app, title, timeout=PATIENCE)
    desktop.screenshot("package-update-check")
    assert any("system's package updates" in t for t in texts), \
        f"{texts}; windows: {desktop.display.describe_windows()}"
    assert not desktop.display.windows(name="Couldn't update Nilo AI")
