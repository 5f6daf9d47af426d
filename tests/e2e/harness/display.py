"""An X server of the test's own (Xvfb) and the X11 look-ups and actions the
tests use: finding the application's windows, geometry, moving, resizing,
asking a window to close (WM_DELETE_WINDOW, as a window manager's close
button does), keys and screenshots.

There is no window manager: position and size requests reach the client
directly, and the X server does not enforce size hints by itself.
"""
from __future__ import annotations

import ctypes
import ctypes.util
import os
import re
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path

from . import procs
from .wait import PATIENCE, until

SCREEN = (1920, 1200)


@dataclass(frozen=True)
class Geometry:
    x: int
    y: int
    width: int
    height: int

    @property
    def size(self) -> tuple[int, int]:
        return (self.width, self.height)

    @property
    def position(self) -> tuple[int, int]:
        return (self.x, self.y)


class Display:
    """One Xvfb server on a free display number; ends with `stop()`. At
    `scale` 2 the screen has twice the pixels each way and GTK draws at
    twice the size (GDK_SCALE)."""

    server = "x11"

    def __init__(self, log_path: Path, scale: int = 1):
        self.scale = scale
        read_fd, write_fd = os.pipe()
        self._log = open(log_path, "wb")
        try:
            # -displayfd: the server picks a free display and writes its number.
            self.proc = procs.spawn(
                ["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp", "-noreset",
                 "-screen", "0", f"{SCREEN[0] * scale}x{SCREEN[1] * scale}x24"],
                pass_fds=(write_fd,), stdout=self._log, stderr=subprocess.STDOUT)
        finally:
            os.close(write_fd)
        number = b""
        deadline = time.monotonic() + PATIENCE
        with os.fdopen(read_fd, "rb", buffering=0) as r:
            os.set_blocking(r.fileno(), False)
            while not number.endswith(b"\n"):
                if time.monotonic() > deadline or self.proc.poll() is not None:
                    self.stop()
                    raise RuntimeError(f"Xvfb did not start (see {log_path})")
                try:
                    chunk = r.read(16)
                except BlockingIOError:
                    chunk = None
                if chunk:
                    number += chunk
                else:
                    time.sleep(0.02)
        self.name = ":" + number.decode().strip()
        self.env = {"DISPLAY": self.name, **({"GDK_SCALE": str(scale)} if scale != 1 else {})}

    def stop(self) -> None:
        procs.stop(self.proc, term_timeout=3)
        self._log.close()

    # --- command-line tools ------------------------------------------------
    def run(self, *cmd: str, check: bool = True, timeout: float = PATIENCE) -> str:
        proc = subprocess.run(list(cmd), env={**os.environ, **self.env}, capture_output=True,
                              text=True, timeout=timeout)
        if check and proc.returncode != 0:
            raise RuntimeError(f"{' '.join(cmd)} exited {proc.returncode}: {proc.stderr.strip()}")
        return proc.stdout

    def windows(self, name: str | None = None, pid: int | None = None, visible: bool = True) -> list[int]:
        """Top-level windows whose title matches `name` exactly and that `pid`
        owns; each condition given must hold."""
        cmd = ["xdotool", "search", "--all"]  # xdotool's default takes a window matching any
        if visible:
            cmd.append("--onlyvisible")
        if pid is not None:
            cmd += ["--pid", str(pid)]
        if name is not None:
            cmd += ["--name", "^" + re.escape(name) + "$"]
        elif pid is None:
            cmd += ["--name", "."]
        out = self.run(*cmd, check=False)  # exits 1 when nothing matches
        return [int(w) for w in out.split()]

    def wait_window(self, name: str | None = None, pid: int | None = None, timeout: float = 30,
                    owner=None) -> int:
        """The first visible window that matches. With `owner` (an App), gives up
        as soon as that program has exited."""
        deadline = time.monotonic() + timeout
        while True:
            found = self.windows(name=name, pid=pid)
            if found:
                return found[0]
            if owner is not None and not owner.running():
                raise AssertionError(f"{owner.binary.name} exited ({owner.proc.returncode}) before showing a "
                                     f"window named {name!r}; its stderr ends: {owner.stderr_lines[-15:]}")
            if time.monotonic() > deadline:
                raise TimeoutError(f"no visible window named {name!r} (pid {pid}) within {timeout:.0f}s; "
                                   f"visible: {self.describe_windows()}")
            time.sleep(0.1)

    def title(self, window: int) -> str:
        return self.run("xdotool", "getwindowname", str(window)).rstrip("\n")

    def pid_of(self, window: int) -> int | None:
        out = self.run("xdotool", "getwindowpid", str(window), check=False).strip()
        return int(out) if out.isdigit() else None

    def describe_windows(self) -> str:
        rows = []
        for w in self.windows():
            try:
                rows.append(f"{w} {self.title(w)!r} {self.geometry(w)}")
            except RuntimeError:
                pass
        return "; ".join(rows) or "none"

    def geometry(self, window: int) -> Geometry:
        """Position on the root window and inner size of the X window."""
        out = self.run("xwininfo", "-id", str(window))
        fields = dict(re.findall(r"^\s*(Absolute upper-left [XY]|Width|Height):\s*(-?\d+)", out, re.M))
        return Geometry(int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]),
                        int(fields["Width"]), int(fields["Height"]))

    def pixel_geometry(self, window: int) -> Geometry:
        """The geometry in the screen's pixels, which X11 counts in already."""
        return self.geometry(window)

    def min_size_hint(self, window: int) -> tuple[int, int] | None:
        """The minimum size in WM_NORMAL_HINTS, which a window manager enforces."""
        out = self.run("xprop", "-id", str(window), "WM_NORMAL_HINTS")
        m = re.search(r"minimum size: (\d+) by (\d+)", out)
        return (int(m.group(1)), int(m.group(2))) if m else None

    def wait_geometry(self, window: int, want, timeout: float = PATIENCE) -> Geometry:
        """Waits until `want(geometry)` holds; returns the last geometry either way."""
        deadline = time.monotonic() + timeout
        while True:
            g = self.geometry(window)
            if want(g) or time.monotonic() > deadline:
                return g
            time.sleep(0.05)

    def settle(self, window: int, quiet: float = 0.5, timeout: float = PATIENCE) -> Geometry:
        """Waits until the geometry stopped changing for `quiet` seconds."""
        last = self.geometry(window)
        since = time.monotonic()
        deadline = since + timeout
        while time.monotonic() < deadline:
            time.sleep(0.05)
            g = self.geometry(window)
            if g != last:
                last, since = g, time.monotonic()
            elif time.monotonic() - since >= quiet:
                break
        return last

    def wait_window_manager(self, timeout: float = PATIENCE) -> None:
        """Returns once a window manager runs on the display: it announces
        itself with _NET_SUPPORTING_WM_CHECK on the root window."""
        until(lambda: re.search(r"window id # 0x[0-9a-f]+",
                                self.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False)),
              timeout, "a window manager on the display", step=0.1)

    def move(self, window: int, x: int, y: int) -> None:
        self.run("xdotool", "windowmove", "--sync", str(window), str(x), str(y), check=False)

    def resize(self, window: int, width: int, height: int) -> None:
        # Without --sync: a client that refuses the size never sends the
        # configure event --sync would wait for.
        self.run("xdotool", "windowsize", str(window), str(width), str(height))

    def pointer_into(self, window: int) -> None:
        """Without a window manager the keyboard focus follows the pointer."""
        self.run("xdotool", "mousemove", "--window", str(window), "40", "40")

    def key(self, window: int, *keys: str) -> None:
        # A window that GTK presents later takes the focus from under the
        # pointer, so the focus is set as well.
        self.pointer_into(window)
        self.run("xdotool", "windowfocus", str(window))
        self.run("xdotool", "key", "--clearmodifiers", *keys)

    def close(self, window: int) -> None:
        """Sends WM_DELETE_WINDOW, the close request of a window manager's close button."""
        _send_delete_window(self.name, window)

    def set_fullscreen(self, window: int, on: bool) -> None:
        """Asks the window manager to put `window` in or out of full screen, with
        the _NET_WM_STATE request a client sends for its own window (as
        gtk_window_fullscreen does). Needs a window manager on the display."""
        _send_wm_state(self.name, window, on, b"_NET_WM_STATE_FULLSCREEN")

    def screenshot(self, path: Path) -> Path:
        path.parent.mkdir(parents=True, exist_ok=True)
        self.run("import", "-display", self.name, "-window", "root", str(path), timeout=20)
        return path


# --- WM_DELETE_WINDOW through libX11 (xdotool of Debian 12 has no windowquit) ---
class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


_CLIENT_MESSAGE = 33
_CURRENT_TIME = 0


def _libx11():
    lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    lib.XOpenDisplay.restype = ctypes.c_void_p
    lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    lib.XInternAtom.restype = ctypes.c_ulong
    lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    lib.XFlush.argtypes = [ctypes.c_void_p]
    lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return lib


_SUBSTRUCTURE_NOTIFY_AND_REDIRECT = (1 << 19) | (1 << 20)


def _send_client_message(display: str, window: int, message_type: bytes, data, to_root: bool) -> None:
    """Sends a 32-bit ClientMessage about `window`; `data` maps the open
    display to its values (atoms are the display's own). To the root window
    with substructure redirection, as a window manager expects requests, or
    to the window itself."""
    x = _libx11()
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    dpy = x.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError(f"cannot open display {display}")
    try:
        ev = _XEvent()
        ev.xclient.type = _CLIENT_MESSAGE
        ev.xclient.send_event = 1
        ev.xclient.window = window
        ev.xclient.message_type = x.XInternAtom(dpy, message_type, 0)
        ev.xclient.format = 32
        for i, value in enumerate(data(lambda name: x.XInternAtom(dpy, name, 0))):
            ev.xclient.data[i] = value
        target, mask = (x.XDefaultRootWindow(dpy), _SUBSTRUCTURE_NOTIFY_AND_REDIRECT) if to_root else (window, 0)
        if not x.XSendEvent(dpy, target, 0, mask, ctypes.byref(ev)):
            raise RuntimeError("XSendEvent failed")
        x.XSync(dpy, 0)
    finally:
        x.XCloseDisplay(dpy)


def _send_wm_state(display: str, window: int, on: bool, state: bytes) -> None:
    # _NET_WM_STATE_ADD / _REMOVE, the state, no second state, source: an application.
    _send_client_message(display, window, b"_NET_WM_STATE",
                         lambda atom: [1 if on else 0, atom(state), 0, 1], to_root=True)


def _send_delete_window(display: str, window: int) -> None:
    _send_client_message(display, window, b"WM_PROTOCOLS",
                         lambda atom: [atom(b"WM_DELETE_WINDOW"), _CURRENT_TIME], to_root=False)
