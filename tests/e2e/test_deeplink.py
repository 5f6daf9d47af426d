"""Deep links and the desktop: the application installed with `cmake --install`
into the test's private XDG data folder, made the handler of its scheme with
`xdg-mime default`, and sign-in links opened with `xdg-open` as a browser
would; one instance per user, also when the fixed socket path in /tmp belongs
to someone else; the .deb built from the same install rules.

Without a window manager, minimizing a window is what a window manager does
to it: the window is unmapped, and GTK takes that as iconified. A window that
comes forward is mapped (viewable) again."""
from __future__ import annotations

import configparser
import os
import re
import struct
import time
from pathlib import Path
from xml.etree import ElementTree

import pytest

from harness import procs
from harness.build import build_dir, run
from harness.desktop import BOTH, start, top_load
from harness.product import APP_NAME, SINGLE_INSTANCE_SOCKET as FIXED_SOCKET
from harness.wait import PATIENCE, observe

pytestmark = [pytest.mark.needs_app, pytest.mark.as_user]

APP_ID = "vid.uzarov.arodude"
EXECUTABLE = "nilo-ai"
SCHEME = "vozoza"
NOBODY = 65534

# Every site page reports its loads and desktop events. A sign-in URL that
# carries "reload" makes the page go on to the next page /p/<n+1>, so "the
# next finished load" is a page of its own.
PAGES = 6
NEXT_PAGE = ("<script>addEventListener('nilo-desktop-auth', (e) => {"
             " if (String(e.detail && e.detail.url).includes('reload'))"
             " e2eReportsSent().then(() => { location.href = '/p/%d'; }); });</script>")


def serve_pages(site):
    site.page("/", "<h1>Site home</h1>" + NEXT_PAGE % 1, title="Site home")
    for n in range(1, PAGES + 1):
        site.page(f"/p/{n}", f"<h1>Page {n}</h1>" + NEXT_PAGE % (n + 1), title=f"Page {n}")


def install(desktop, app_binary) -> Path:
    """Installs the build under ~/.local of the test's HOME (whose share/ is
    the test's XDG data folder) and makes it the scheme's default handler."""
    prefix = desktop.home / ".local"
    assert Path(desktop.dirs["XDG_DATA_HOME"]) == prefix / "share"
    run(["cmake", "--install", build_dir(app_binary), "--prefix", prefix])
    env = {**os.environ, **desktop.env}
    run(["xdg-mime", "default", f"{APP_ID}.desktop", f"x-scheme-handler/{SCHEME}"], env=env)
    return prefix


def xdg_open(desktop, url: str, wait: bool = True):
    """Opens `url` as a browser hands a link to the desktop."""
    opener = desktop.run_program(Path("/usr/bin/xdg-open"), url)
    if wait:
        code = opener.wait_exit(timeout=PATIENCE)
        assert code == 0, f"xdg-open {url} exited {code}: {opener.stderr_lines[-10:]}"
    return opener


def auth_events(site, page: str | None = None) -> list[dict]:
    return [r for r in list(site.reports)
            if r.get("kind") == "event" and r.get("name") == "nilo-desktop-auth"
            and (page is None or r.get("href") == page)]


def wait_auth_event(site, url: str, app=None, timeout: float = PATIENCE) -> dict:
    return site.wait_report(lambda r: r.get("name") == "nilo-desktop-auth" and r["detail"] == {"url": url},
                            kind="event", timeout=timeout, app=app)


def app_processes() -> list[procs.ProcInfo]:
    """UI processes of the application (WebKit's helpers not counted)."""
    return [p for p in procs.live_processes()
            if p.cmdline.split(" ", 1)[0].rsplit("/", 1)[-1] == EXECUTABLE]


def minimize(display, window: int) -> None:
    display.run("xdotool", "windowunmap", "--sync", str(window))
    assert display.windows(name=APP_NAME) == [], "the window is still viewable after it was minimized"


def wait_forward(display, window: int, timeout: float = PATIENCE) -> None:
    deadline = time.monotonic() + timeout
    while display.windows(name=APP_NAME) != [window]:
        assert time.monotonic() < deadline, f"the window did not come forward: {display.describe_windows()}"
        time.sleep(0.1)


def start_on_pages(desktop, site):
    serve_pages(site)
    app, window, _ = start(desktop, site, until=lambda r: top_load(r) and r["href"] == site.url("/"))
    return app, window


def test_sign_in_link_reaches_the_running_window_and_again_after_the_next_load(desktop, site, app_binary):
    install(desktop, app_binary)
    app, window = start_on_pages(desktop, site)
    d = desktop.display
    minimize(d, window)

    url = "vozoza://auth-callback?code=e2e-7f3a&state=a%2Fb&reload=1"
    xdg_open(desktop, url)
    first = wait_auth_event(site, url, app=app)
    assert first["href"] == site.url("/")
    assert first["authUrl"] == url, "__niloDesktopAuthUrl holds the same text"
    wait_forward(d, window)
    # The page went on to /p/1: its finished load delivers the URL once more...
    again = site.wait_report(lambda r: r.get("name") == "nilo-desktop-auth" and r["href"] == site.url("/p/1"),
                             kind="event", timeout=PATIENCE, app=app)
    assert (again["detail"], again["authUrl"]) == ({"url": url}, url)
    # ...and /p/1 went on to /p/2, whose load finds nothing pending: an event
    # there would follow its load report closely.
    site.wait_report(lambda r: r.get("frame") == "top" and r["href"] == site.url("/p/2"), timeout=PATIENCE, app=app)
    observe(1.5)
    assert [e["href"] for e in auth_events(site)] == [site.url("/"), site.url("/p/1")]

    # A second launch without URLs while minimized restores the one window.
    minimize(d, window)
    second = desktop.launch()
    assert second.wait_exit(timeout=PATIENCE) == 0
    wait_forward(d, window)
    assert d.windows(name=APP_NAME) == [window]
    assert [p.pid for p in app_processes()] == [app.pid]

    # A later launch without a display still hands its link over and ends with 0.
    headless_url = "vozoza://auth-callback?from=no-display"
    headless = desktop.launch(headless_url, extra_env={"DISPLAY": None})
    assert headless.wait_exit(timeout=PATIENCE) == 0, headless.stderr_lines
    event = wait_auth_event(site, headless_url, app=app)
    assert event["href"] == site.url("/p/2")
    assert [p.pid for p in app_processes()] == [app.pid]


@pytest.mark.parametrize("display_server", BOTH)
def test_only_sign_in_links_are_handed_over_unchanged_and_two_in_a_row_both_arrive(desktop, site, app_binary):
    install(desktop, app_binary)
    app, window = start_on_pages(desktop, site)

    # Ignored: another host of the scheme, a URL that stops inside the prefix.
    for ignored in ("vozoza://elsewhere?code=1", "vozoza://auth-call"):
        xdg_open(desktop, ignored)
    # Accepted, by their serialization: more letters after the prefix, the
    # scheme in capitals, a backslash in the query.
    accepted = [
        ("vozoza://auth-callbackx?code=2", "vozoza://auth-callbackx?code=2"),
        ("VOZOZA://auth-callback?code=3", "vozoza://auth-callback?code=3"),
        ("vozoza://auth-callback?code=a\\b", "vozoza://auth-callback?code=a\\b"),
    ]
    for typed, serialized in accepted:
        if typed.startswith(SCHEME):
            xdg_open(desktop, typed)
        else:
            # xdg-open looks the handler up by the scheme as typed; a browser
            # hands the link over in lower case. The application itself must
            # still accept it as typed, so it gets it directly.
            assert desktop.launch(typed).wait_exit(timeout=PATIENCE) == 0
        event = wait_auth_event(site, serialized, app=app)
        assert event["authUrl"] == serialized
    assert [e["detail"]["url"] for e in auth_events(site)] == [s for _, s in accepted], \
        "an ignored link produced an event"

    # Two sign-in links in quick succession: both delivered at once, only the
    # second again after the next finished load.
    one = "vozoza://auth-callback?code=one"
    two = "vozoza://auth-callback?code=two&reload=1"
    before = len(auth_events(site))
    xdg_open(desktop, one)
    xdg_open(desktop, two)
    wait_auth_event(site, two, app=app)
    site.wait_report(lambda r: r.get("frame") == "top" and r["href"] == site.url("/p/2"), timeout=PATIENCE, app=app)
    observe(1.0)  # as above: no event on /p/2
    got = [(e["href"], e["detail"]["url"]) for e in auth_events(site)[before:]]
    assert got == [(site.url("/"), one), (site.url("/"), two), (site.url("/p/1"), two)]


def png_size(path: Path) -> tuple[int, int]:
    head = path.read_bytes()[:24]
    assert head[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is no PNG"
    return struct.unpack(">II", head[16:24])


def test_installed_link_starts_the_application_and_its_first_page_receives_it(desktop, site, app_binary):
    prefix = install(desktop, app_binary)
    share = prefix / "share"
    entry_path = share / "applications" / f"{APP_ID}.desktop"
    metainfo = share / "metainfo" / f"{APP_ID}.metainfo.xml"
    run(["desktop-file-validate", entry_path])
    run(["appstreamcli", "validate", "--no-net", metainfo])
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(entry_path)
    e = entry["Desktop Entry"]
    installed = prefix / "bin" / EXECUTABLE
    assert os.access(installed, os.X_OK)
    assert (e["Name"], e["Exec"], e["Icon"]) == (APP_NAME, f"{installed} %u", APP_ID)
    assert f"x-scheme-handler/{SCHEME};" in e["MimeType"]
    for size in (32, 128, 256):
        assert png_size(share / "icons" / "hicolor" / f"{size}x{size}" / "apps" / f"{APP_ID}.png") == (size, size)
    query = run(["xdg-mime", "query", "default", f"x-scheme-handler/{SCHEME}"], env={**os.environ, **desktop.env})
    assert query.stdout.strip() == f"{APP_ID}.desktop"

    serve_pages(site)
    assert app_processes() == []
    url = "vozoza://auth-callback?code=cold-start&state=s1"
    opener = xdg_open(desktop, url, wait=False)
    window = desktop.display.wait_window(name=APP_NAME, timeout=45, owner=opener)
    event = wait_auth_event(site, url, app=opener, timeout=45)
    assert event["href"] == site.url("/"), "the first page that finished loading receives it"
    assert event["authUrl"] == url
    loads = [r for r in site.reports if r.get("kind") == "load" and r.get("frame") == "top"]
    assert [r["href"] for r in loads] == [site.url("/")]
    running = app_processes()
    assert [p.cmdline for p in running] == [f"{installed} {url}"], running
    wm_class = desktop.display.run("xprop", "-id", str(window), "WM_CLASS")
    assert wm_class.split("=", 1)[1].split(",")[-1].strip().strip('"') == e["StartupWMClass"], wm_class


def test_a_file_of_another_user_at_the_fixed_socket_path_stops_nobody(desktop, site):
    FIXED_SOCKET.write_text("another user's file\n")
    os.chown(FIXED_SOCKET, NOBODY, NOBODY)
    per_user = Path(desktop.dirs["XDG_RUNTIME_DIR"]) / FIXED_SOCKET.name
    line = f"[single-instance] {FIXED_SOCKET} is not this user's socket; using {per_user}"

    app, window = start_on_pages(desktop, site)
    assert [l for l in app.stderr_lines if l.startswith("[single-instance]")] == [line]
    assert per_user.is_socket()

    url = "vozoza://auth-callback?code=shared-machine"
    second = desktop.launch(url)
    assert second.wait_exit(timeout=PATIENCE) == 0, second.stderr_lines
    wait_auth_event(site, url, app=app)
    assert [p.pid for p in app_processes()] == [app.pid]
    st = FIXED_SOCKET.lstat()
    assert (st.st_uid, FIXED_SOCKET.read_text()) == (NOBODY, "another user's file\n"), "the other user's file changed"


def test_a_later_launch_hands_its_link_over_before_loading_the_application(desktop, site):
    """What the later launch loaded, as the dynamic loader lists it
    (LD_DEBUG=files): neither the application module nor the libraries only a
    first instance needs."""
    app, window = start_on_pages(desktop, site)
    url = "vozoza://auth-callback?code=light-launch"
    second = desktop.launch(url, extra_env={"LD_DEBUG": "files"})
    assert second.wait_exit(timeout=PATIENCE) == 0, second.stderr_lines[-10:]
    wait_auth_event(site, url, app=app)
    loaded = {l.split("file=", 1)[1].split()[0] for l in second.stderr_lines if "file=" in l}
    assert any(f.startswith("libc.so") for f in loaded), second.stderr_lines[:20]
    heavy = ("libnilo-ai", "libgtk-3", "libwebkit2gtk", "libcurl", "libsodium", "libicu")
    assert [f for f in sorted(loaded) if f.startswith(heavy)] == []
    assert [p.pid for p in app_processes()] == [app.pid]


def test_deb_package_installs_the_same_files_and_depends_on_the_libraries_it_links(app_binary, tmp_path):
    build = build_dir(app_binary)
    run(["cpack", "--config", build / "CPackConfig.cmake", "-B", tmp_path], timeout=300)
    debs = sorted(tmp_path.glob("*.deb"))
    assert len(debs) == 1, debs
    fields = {f: run(["dpkg-deb", "-f", debs[0], f]).stdout.strip() for f in ("Package", "Version", "Depends")}
    assert (fields["Package"], fields["Version"]) == (EXECUTABLE, "0.2.0")
    depends = {d.strip().split(" ", 1)[0] for d in fields["Depends"].split(",")}
    assert {"libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0"} <= depends, depends
    # The web content's sandbox runs these; nothing links them.
    assert {"bubblewrap", "xdg-dbus-proxy"} <= depends, depends
    root = tmp_path / "root"
    run(["dpkg-deb", "-x", debs[0], root])
    assert os.access(root / "usr/bin" / EXECUTABLE, os.X_OK)
    # The application module the executable loads, private to it.
    assert (root / "usr/lib" / EXECUTABLE / "libnilo-ai.so").is_file()
    entry = (root / "usr/share/applications" / f"{APP_ID}.desktop").read_text()
    assert f"\nExec=/usr/bin/{EXECUTABLE} %u\n" in entry
    run(["desktop-file-validate", root / "usr/share/applications" / f"{APP_ID}.desktop"])
    assert (root / "usr/share/metainfo" / f"{APP_ID}.metainfo.xml").is_file()
    assert (root / "usr/share/icons/hicolor/256x256/apps" / f"{APP_ID}.png").is_file()
    # The administrator prompt of an update names what it approves: our own
    # polkit action, pinned to the installed program.
    policy = ElementTree.parse(root / "usr/share/polkit-1/actions" / f"{APP_ID}.policy").getroot()
    action = policy.find("action")
    assert action.get("id") == f"{APP_ID}.install-update"
    assert action.findtext("description") == f"Install a {APP_NAME} update"
    assert {d.tag: d.text for d in action.find("defaults")} == {
        "allow_any": "auth_admin", "allow_inactive": "auth_admin", "allow_active": "auth_admin"}
    annotations = {a.get("key"): a.text for a in action.findall("annotate")}
    assert annotations == {"org.freedesktop.policykit.exec.path": f"/usr/bin/{EXECUTABLE}"}
    # The AppArmor profile names the installed program; the maintainer
    # scripts put it in place and take it away with the tool beside it.
    profile = (root / "usr/share" / EXECUTABLE / "apparmor" / EXECUTABLE).read_text()
    assert f'\nprofile {EXECUTABLE} "/usr/bin/{EXECUTABLE}" flags=(unconfined) {{\n  userns,\n' in profile, profile
    control = tmp_path / "control"
    run(["dpkg-deb", "-e", debs[0], control])
    for script in ("postinst", "prerm"):
        text = (control / script).read_text()
        run(["sh", "-n", control / script])
        named = [Path(p) for p in re.findall(r'"(/usr/[^"]+)"', text)]
        assert named and all((root / p.relative_to("/")).exists() for p in named), (script, text)
        assert os.access(root / named[0].relative_to("/"), os.X_OK), text
