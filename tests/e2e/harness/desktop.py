"""One test's private desktop session, and starting the application in it.

`Desktop` is what the `desktop` fixture gives a test; `start()` is how a test
launches the application on the site and waits until it shows it.
"""
from __future__ import annotations

import os
import sys
from pathlib import Path

from .app import App, base_env, private_dirs
from .bus import SessionBus
from .display import Display
from .namespace import User, give_to, reach_for
from .product import APP_NAME
from .wayland import WaylandDisplay

# The display servers a test may run on (the `display_server` fixture).
X11, WAYLAND = "x11", "wayland"
BOTH = (X11, WAYLAND)


class Desktop:
    """One test's private desktop session: X server or Wayland compositor, session bus, HOME/XDG
    folders and the environment made of them. `launch()` starts the
    application in it; every run is stopped when the test ends."""

    def __init__(self, root: Path, artifacts: Path, app_binary: Path | None, display_server: str = X11,
                 scale: int = 1, user: User | None = None):
        """With `user`, the session is that ordinary account's: it owns HOME,
        the XDG folders and the session bus, and every program `launch` and
        `run_program` start runs as it. The display server and the harness stay
        root's (root reads and writes everything the tests look at)."""
        self.root = root
        self.artifacts = artifacts
        self.app_binary = app_binary
        self.user = user
        self.dirs = private_dirs(root)
        self.display_server = display_server
        user_env = {}
        if user is not None:
            reach_for(user, root)
            give_to(user, Path(self.dirs["HOME"]), Path(self.dirs["XDG_RUNTIME_DIR"]))
            user_env = {"USER": user.name, "LOGNAME": user.name}
        # `scale` is the screen's: Xvfb gets twice the pixels and GTK is told
        # with GDK_SCALE; weston's output says it to its clients itself.
        if display_server == WAYLAND:
            self.display = WaylandDisplay(artifacts / "weston.log", Path(self.dirs["XDG_RUNTIME_DIR"]), scale=scale)
            if user is not None:  # weston runs as root; the user's programs connect to its socket
                os.chown(self.display.socket, user.uid, user.gid)
        else:
            self.display = Display(artifacts / "xvfb.log", scale=scale)
        try:
            self.bus = SessionBus(artifacts / "dbus.log", env={**base_env(), **self.dirs, **self.display.env, **user_env},
                                  user=user, config_dir=root)
        except Exception:
            self.display.stop()
            raise
        self.env = {**base_env(), **self.dirs, **self.display.env, **self.bus.env, **user_env}
        self.apps: list[App] = []

    @property
    def home(self) -> Path:
        return Path(self.dirs["HOME"])

    def launch(self, *args: str, extra_env: dict[str, str | None] | None = None) -> App:
        """Starts the application under test with `args`."""
        if self.app_binary is None:
            raise RuntimeError("the test is not marked needs_app, so it has no application to start")
        return self.run_program(self.app_binary, *args, extra_env=extra_env)

    def run_program(self, binary: Path, *args: str, extra_env: dict[str, str | None] | None = None) -> App:
        """Starts any program in this desktop session; it is stopped when the test ends.
        `extra_env` adds variables; a value of None removes one (for example
        WEBKIT_DISABLE_DMABUF_RENDERER, under which WebKitGTK reports no theme colour)."""
        n = len(self.apps) + 1
        env = {k: v for k, v in {**self.env, **(extra_env or {})}.items() if v is not None}
        if self.user is not None:
            # What the test put into HOME meanwhile (a download folder, an
            # installed desktop entry) is the user's, as if they had made it.
            give_to(self.user, self.home, Path(self.dirs["XDG_RUNTIME_DIR"]))
        app = App(Path(binary), list(args), env,
                  self.artifacts / f"run-{n}-{Path(binary).name}.log", cwd=self.home, user=self.user)
        self.apps.append(app)
        return app

    def main_window(self, app: App, timeout: float = 30) -> int:
        """The application's visible window titled with the product's name."""
        return self.display.wait_window(name=APP_NAME, pid=app.pid, timeout=timeout, owner=app)

    def screenshot(self, name: str) -> Path:
        return self.display.screenshot(self.artifacts / f"{name}.png")

    def close(self, failed: bool) -> None:
        try:
            if failed and any(a.running() for a in self.apps):
                try:
                    self.screenshot("at-failure")
                except Exception as e:  # the screenshot is a help, not a result
                    print(f"screenshot failed: {e}", file=sys.stderr)
        finally:
            for app in self.apps:
                app.stop()
            self.bus.stop()
            self.display.stop()


def top_load(report: dict) -> bool:
    """A page report of the window's top frame (not of an iframe)."""
    return report.get("frame") == "top"


def start(desktop: Desktop, site, *args: str, extra_env: dict[str, str | None] | None = None,
          until=top_load, timeout: float = 45) -> tuple[App, int, dict]:
    """Starts the application with `args` and waits for its main window and
    the first page report of `site` (a TestServer) that `until` accepts (by
    default any top-frame load); returns the application, its window and that
    report."""
    app = desktop.launch(*args, extra_env=extra_env)
    window = desktop.main_window(app, timeout=timeout)
    report = site.wait_report(until, timeout=timeout, app=app)
    return app, window, report
