"""A private D-Bus session bus for one test."""
from __future__ import annotations

import os
import subprocess
import time
from pathlib import Path

from . import procs
from .wait import PATIENCE


class SessionBus:
    def __init__(self, log_path: Path, env: dict[str, str] | None = None):
        self._log = open(log_path, "wb")
        # --nofork keeps the daemon our own child, so its end is ours to see.
        # The session's own HOME, runtime folder and display: services the bus
        # starts (the accessibility bus among them) put their sockets there.
        self.proc = procs.spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                env=env, stdout=subprocess.PIPE, stderr=self._log)
        os.set_blocking(self.proc.stdout.fileno(), False)
        line = b""
        deadline = time.monotonic() + PATIENCE
        while not line.endswith(b"\n"):
            if time.monotonic() > deadline or self.proc.poll() is not None:
                self.stop()
                raise RuntimeError(f"dbus-daemon did not start (see {log_path})")
            chunk = self.proc.stdout.read()
            if chunk:
                line += chunk
            else:
                time.sleep(0.02)
        self.address = line.decode().strip()
        self.env = {"DBUS_SESSION_BUS_ADDRESS": self.address}

    def stop(self) -> None:
        procs.stop(self.proc, term_timeout=2)
        if self.proc.stdout:
            self.proc.stdout.close()
        self._log.close()

    def call(self, dest: str, path: str, method: str, *args: str, timeout: float = PATIENCE) -> str:
        """`gdbus call` on this bus; returns its printed answer."""
        out = subprocess.run(["gdbus", "call", "--session", "--dest", dest, "--object-path", path,
                              "--method", method, "--", *args],
                             env={**os.environ, **self.env}, capture_output=True, text=True, timeout=timeout)
        if out.returncode != 0:
            raise RuntimeError(f"gdbus call {method} failed: {out.stderr.strip()}")
        return out.stdout.strip()
