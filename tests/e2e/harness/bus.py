"""A private D-Bus session bus for one test."""
from __future__ import annotations

import os
import subprocess
import time
from pathlib import Path

from . import procs
from .wait import PATIENCE


# A session bus of the ordinary user that the harness (root) may use too: its
# stand-in servers and `gdbus` calls. The daemon's own rule admits only the
# user who runs it.
_USER_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <include>/usr/share/dbus-1/session.conf</include>
  <policy context="default"><allow user="root"/></policy>
</busconfig>
"""


class SessionBus:
    def __init__(self, log_path: Path, env: dict[str, str] | None = None, user=None, config_dir: Path | None = None):
        """A bus of the harness's own user, or with `user` (a namespace.User) a
        bus that user runs, its configuration written into `config_dir`."""
        self._log = open(log_path, "wb")
        cmd, kwargs = ["dbus-daemon", "--session"], {}
        if user is not None:
            config = config_dir / "session-bus.conf"
            config.write_text(_USER_BUS_CONFIG)
            os.chmod(config, 0o644)
            cmd = ["dbus-daemon", f"--config-file={config}"]
            kwargs = {"user": user.uid, "group": user.gid, "extra_groups": []}
        # --nofork keeps the daemon our own child, so its end is ours to see.
        # The session's own HOME, runtime folder and display: services the bus
        # starts (the accessibility bus among them) put their sockets there.
        self.proc = procs.spawn([*cmd, "--nofork", "--print-address=1"],
                                env=env, stdout=subprocess.PIPE, stderr=self._log, **kwargs)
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
