"""The desktop's light or dark preference, as an ordinary user in dark mode
has it: the settings portal's appearance setting (a stand-in portal on the
test's bus), or GNOME's color-scheme setting where no portal runs, decides
GTK's dark variant of the window and what the page's `prefers-color-scheme`
media query sees, at start and live when the person switches it. Seen from
outside: what the page reports, and the theme variant the window announces
on its X window (_GTK_THEME_VARIANT, which GTK sets from its dark-variant
setting), and the colour of the menu bar right above the web view."""
from __future__ import annotations

import pytest

from harness.desktop import start
from harness.pixels import PixelProbe, luminance
from harness.portal import NO_PREFERENCE, PREFER_DARK, PREFER_LIGHT, SettingsPortal
from harness.wait import until

pytestmark = [pytest.mark.needs_app, pytest.mark.as_user]

# Reports the media query at load and at every change.
SCHEME_PAGE = """<h1>Appearance</h1><script>
const query = matchMedia('(prefers-color-scheme: dark)');
window.e2eReport('scheme', { dark: query.matches, at: 'load' });
query.addEventListener('change', () => window.e2eReport('scheme', { dark: query.matches, at: 'change' }));
</script>"""


@pytest.fixture
def settings_portal(desktop):
    portals = []

    def run(color_scheme: int) -> SettingsPortal:
        portals.append(SettingsPortal(desktop.env, desktop.artifacts / "portal", color_scheme))
        return portals[-1]

    yield run
    for p in portals:
        p.stop()


def theme_variant(desktop, window: int) -> str | None:
    out = desktop.display.run("xprop", "-id", str(window), "_GTK_THEME_VARIANT", check=False)
    return out.split("=", 1)[1].strip().strip('"') if "=" in out else None


def menu_bar_luminance(desktop, window: int, load: dict) -> float:
    """The luminance of the menu bar, a GTK widget: a few pixels above the web
    view (which fills the window's bottom), at its right end where no item is."""
    g = desktop.display.geometry(window)
    view_top = g.y + g.height - load["innerHeight"]
    probe = PixelProbe(desktop.display.name)
    try:
        return luminance(probe.colour(g.x + g.width - 60, view_top - 6))
    finally:
        probe.close()


def widgets_dark(desktop, window: int, load: dict) -> bool:
    return theme_variant(desktop, window) == "dark" and menu_bar_luminance(desktop, window, load) < 0.2


def widgets_light(desktop, window: int, load: dict) -> bool:
    return theme_variant(desktop, window) != "dark" and menu_bar_luminance(desktop, window, load) > 0.6


def scheme_reports(site) -> list[dict]:
    return [r for r in list(site.reports) if r.get("kind") == "scheme"]


def wait_scheme(site, app, dark: bool, since: int) -> dict:
    return site.wait_report(lambda r: r.get("dark") is dark and r.get("at") == "change", kind="scheme",
                            since=since, app=app)


def test_page_and_window_follow_the_portal_at_start_and_live(desktop, site, settings_portal):
    site.page("/", SCHEME_PAGE)
    portal = settings_portal(PREFER_DARK)
    app, window, load = start(desktop, site)
    first = site.wait_report(lambda r: r.get("at") == "load", kind="scheme", app=app)
    assert first["dark"] is True, "the page starts in the desktop's dark mode"
    until(lambda: widgets_dark(desktop, window, load), what="the window's dark variant", owner=app)
    desktop.screenshot("dark")

    # The person switches the desktop to light, to no preference, back to dark.
    seen = len(site.reports)
    portal.set_color_scheme(desktop.bus, PREFER_LIGHT)
    wait_scheme(site, app, False, seen)
    until(lambda: widgets_light(desktop, window, load), what="the window's light variant", owner=app)
    desktop.screenshot("light")

    seen = len(site.reports)
    portal.set_color_scheme(desktop.bus, PREFER_DARK)
    wait_scheme(site, app, True, seen)
    until(lambda: widgets_dark(desktop, window, load), what="the window's dark variant", owner=app)

    # No preference: the toolkit's own choice, light here.
    seen = len(site.reports)
    portal.set_color_scheme(desktop.bus, NO_PREFERENCE)
    wait_scheme(site, app, False, seen)
    until(lambda: widgets_light(desktop, window, load), what="the window's light variant", owner=app)
    changes = [r["dark"] for r in scheme_reports(site) if r["at"] == "change"]
    assert changes == [False, True, False], "one change for each switch, none for nothing"


def test_portal_light_or_silent_keeps_the_page_light(desktop, site, settings_portal):
    site.page("/", SCHEME_PAGE)
    settings_portal(PREFER_LIGHT)
    app, window, load = start(desktop, site)
    first = site.wait_report(lambda r: r.get("at") == "load", kind="scheme", app=app)
    assert first["dark"] is False
    until(lambda: widgets_light(desktop, window, load), what="the window's light variant", owner=app)


def test_without_a_portal_gnome_color_scheme_decides(desktop, site):
    """GSettings with its keyfile backend, which notices the file changing,
    stands in for GNOME's settings daemon."""
    site.page("/", SCHEME_PAGE)
    keyfile = desktop.home / ".config" / "glib-2.0" / "settings" / "keyfile"
    keyfile.parent.mkdir(parents=True)
    keyfile.write_text("[org/gnome/desktop/interface]\ncolor-scheme='prefer-dark'\n")
    app, window, load = start(desktop, site, extra_env={"GSETTINGS_BACKEND": "keyfile"})
    first = site.wait_report(lambda r: r.get("at") == "load", kind="scheme", app=app)
    assert first["dark"] is True
    until(lambda: widgets_dark(desktop, window, load), what="the window's dark variant", owner=app)

    seen = len(site.reports)
    keyfile.write_text("[org/gnome/desktop/interface]\ncolor-scheme='default'\n")
    wait_scheme(site, app, False, seen)
    until(lambda: widgets_light(desktop, window, load), what="the window's light variant", owner=app)
