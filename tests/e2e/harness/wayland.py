"""A Wayland session of the test's own: Debian's weston on its headless
backend, with the same look-ups the X11 `Display` gives where Wayland allows
them from outside.

What the tests read comes from weston's debug interfaces (weston runs with
--debug, which only a test compositor should): `weston-debug scene-graph`
lists every surface on screen with its role, title, owner and place, and
`weston-screenshooter` saves the output as a PNG. weston paints with pixman
(the CPU), so a screenshot holds what a person would see without a GPU.

What Wayland does not let anyone do from outside (and so this class does not
offer): move or resize another program's window, send it keys or clicks, or
ask it to close. Tests drive those through the application's own menus
(AT-SPI) or end it with SIGTERM, as a session ending does.
"""
from __future__ import annotations

import os
import re
import shutil
import subprocess
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

from . import procs
from .display import Geometry
from .wait import PATIENCE, until

SCREEN = (1920, 1200)
# The desktop behind the windows: a colour no test page uses, so that a
# window's edge is where this colour ends.
BACKGROUND = "#305070"

# No panel (it would cover the top of the screen), no animations (a window
# must show at once and at its size), no on-screen keyboard.
_CONFIG = f"""[core]
idle-time=0
require-input=false

[shell]
panel-position=none
background-color=0xff{BACKGROUND.lstrip('#')}
locking=false
animation=none
close-animation=none
startup-animation=none
focus-animation=none

[input-method]
path=
"""


@dataclass(frozen=True)
class Surface:
    """One top-level window of the scene graph."""
    id: int          # the surface id weston gives it
    title: str
    pid: int
    outer: Geometry  # the whole surface, shadows included
    geometry: Geometry  # the window itself: its opaque part, or the surface


_VIEW = re.compile(r"View \d+ \(role xdg_toplevel, PID (\d+), surface ID (\d+), top-level window '(.*)' of .*?, "
                   r"0x[0-9a-f]+\):\n\t+position: \((-?\d+), (-?\d+)\) -> \((-?\d+), (-?\d+)\)\n"
                   r"(?:\t+\[opaque: \((-?\d+), (-?\d+)\) -> \((-?\d+), (-?\d+)\)\])?")


def _rect(x1, y1, x2, y2) -> Geometry:
    x1, y1, x2, y2 = int(x1), int(y1), int(x2), int(y2)
    return Geometry(x1, y1, x2 - x1, y2 - y1)


def parse_scene_graph(text: str) -> list[Surface]:
    """The top-level windows of `weston-debug scene-graph` output, topmost first."""
    out = []
    for m in _VIEW.finditer(text):
        pid, sid, title = int(m.group(1)), int(m.group(2)), m.group(3)
        outer = _rect(*m.group(4, 5, 6, 7))
        inner = _rect(*m.group(8, 9, 10, 11)) if m.group(8) is not None else outer
        out.append(Surface(sid, title, pid, outer, inner))
    return out


class WaylandDisplay:
    """A headless weston with its socket in `runtime_dir`; ends with `stop()`.
    `scale` is the output's scale factor: at 2 the screen has twice the
    pixels in each direction, and screenshots are in those pixels."""

    server = "wayland"

    def __init__(self, log_path: Path, runtime_dir: Path, scale: int = 1):
        self.scale = scale
        self.runtime_dir = Path(runtime_dir)
        self.name = "wayland-nilo-e2e"
        self.socket = self.runtime_dir / self.name
        self._log = open(log_path, "wb")
        config = self.runtime_dir / "weston.ini"
        config.write_text(_CONFIG)
        env = {**os.environ, "XDG_RUNTIME_DIR": str(self.runtime_dir)}
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        self.proc = procs.spawn(
            ["weston", "--backend=headless-backend.so", "--use-pixman", f"--config={config}",
             # The size is in logical points; the output has `scale` times the pixels.
             f"--width={SCREEN[0]}", f"--height={SCREEN[1]}", f"--scale={scale}",
             f"--socket={self.name}", "--shell=desktop-shell.so", "--debug", "--idle-time=0"],
            env=env, stdout=self._log, stderr=subprocess.STDOUT)
        self.env = {"WAYLAND_DISPLAY": self.name, "GDK_BACKEND": "wayland"}
        # Ready once the shell has put its background up: a window that came
        # before it could be placed under it.
        def up() -> bool:
            if self.proc.poll() is not None:
                self._log.close()
                raise RuntimeError(f"weston ended ({self.proc.returncode}) at start (see {log_path})")
            return (self.runtime_dir / self.name).exists() and "background for output" in self.scene_graph(check=False)
        try:
            until(up, what=f"weston to come up (see {log_path})")
        except TimeoutError:
            self.stop()
            raise

    def stop(self) -> None:
        procs.stop(self.proc, term_timeout=3)
        self._log.close()

    # --- command-line tools ------------------------------------------------
    def run(self, *cmd: str, check: bool = True, timeout: float = PATIENCE, cwd: str | None = None) -> str:
        env = {**os.environ, "XDG_RUNTIME_DIR": str(self.runtime_dir), **self.env}
        env.pop("DISPLAY", None)
        proc = subprocess.run(list(cmd), env=env, capture_output=True, text=True, timeout=timeout, cwd=cwd)
        if check and proc.returncode != 0:
            raise RuntimeError(f"{' '.join(cmd)} exited {proc.returncode}: {proc.stderr.strip()}")
        return proc.stdout

    def scene_graph(self, check: bool = True) -> str:
        try:
            return self.run("weston-debug", "scene-graph", check=check, timeout=10)
        except subprocess.TimeoutExpired:
            if check:
                raise
            return ""

    def surfaces(self) -> list[Surface]:
        return parse_scene_graph(self.scene_graph())

    def _surface(self, window: int) -> Surface:
        for s in self.surfaces():
            if s.id == window:
                return s
        raise RuntimeError(f"no window {window} on the screen; windows: {self.describe_windows()}")

    # --- what the X11 Display offers, where Wayland has it ---------------------
    def windows(self, name: str | None = None, pid: int | None = None) -> list[int]:
        return [s.id for s in self.surfaces()
                if (name is None or s.title == name) and (pid is None or s.pid == pid)]

    def wait_window(self, name: str | None = None, pid: int | None = None, timeout: float = 30,
                    owner=None) -> int:
        found = until(lambda: self.windows(name=name, pid=pid), timeout=timeout, owner=owner,
                      what=lambda: f"a window named {name!r} (pid {pid}); on screen: {self.describe_windows()}")
        return found[0]

    def title(self, window: int) -> str:
        return self._surface(window).title

    def pid_of(self, window: int) -> int | None:
        return self._surface(window).pid

    def describe_windows(self) -> str:
        return "; ".join(f"{s.id} {s.title!r} pid {s.pid} {s.geometry}" for s in self.surfaces()) or "none"

    def geometry(self, window: int) -> Geometry:
        """The window on the screen in logical points, without its shadow.
        Its position is the compositor's choice, not the application's."""
        return self._surface(window).geometry

    def pixel_geometry(self, window: int) -> Geometry:
        """The geometry in the screen's pixels (screenshots count in them)."""
        g, k = self.geometry(window), self.scale
        return Geometry(g.x * k, g.y * k, g.width * k, g.height * k)

    def wait_geometry(self, window: int, want, timeout: float = PATIENCE) -> Geometry:
        """The geometry once `want` holds, or the last one seen after `timeout`
        (the caller's assertion names what is wrong)."""
        try:
            return until(lambda: (lambda g: g if want(g) else None)(self.geometry(window)), timeout=timeout)
        except TimeoutError:
            return self.geometry(window)

    def settle(self, window: int, quiet: float = 0.5, timeout: float = PATIENCE) -> Geometry:
        """The geometry once it has not changed for `quiet` seconds."""
        seen = {"g": self.geometry(window), "since": time.monotonic()}

        def quiet_for_long_enough():
            g = self.geometry(window)
            if g != seen["g"]:
                seen["g"], seen["since"] = g, time.monotonic()
                return None
            return g if time.monotonic() - seen["since"] >= quiet else None
        try:
            return until(quiet_for_long_enough, timeout=timeout)
        except TimeoutError:
            return seen["g"]

    def pointer_into(self, window: int) -> None:
        """Nothing to do: there is no pointer, and weston gives the keyboard
        focus to the window it shows last."""

    def screenshot(self, path: Path) -> Path:
        """The whole output, in its pixels; a .ppm path gets a binary PPM, any other a PNG."""
        path.parent.mkdir(parents=True, exist_ok=True)
        with tempfile.TemporaryDirectory(dir=self.runtime_dir) as folder:
            self.run("weston-screenshooter", cwd=folder, timeout=20)
            shots = sorted(Path(folder).glob("*.png"))
            if not shots:
                raise RuntimeError("weston-screenshooter saved no screenshot")
            if path.suffix == ".ppm":
                subprocess.run(["convert", str(shots[0]), "-depth", "8", f"ppm:{path}"], check=True, timeout=20)
            else:
                shutil.copyfile(shots[0], path)
        return path
