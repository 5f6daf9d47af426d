"""Runs the settings portal stand-in (portal_server.py) on a test's bus."""
from __future__ import annotations

import select
import subprocess
import sys
from pathlib import Path

from . import procs
from .wait import PATIENCE

_SERVER = Path(__file__).with_name("portal_server.py")

NO_PREFERENCE, PREFER_DARK, PREFER_LIGHT = 0, 1, 2


class SettingsPortal:
    def __init__(self, env: dict[str, str], folder: Path, color_scheme: int = NO_PREFERENCE):
        folder.mkdir(parents=True, exist_ok=True)
        self._log = open(folder / "portal.log", "wb")
        self.proc = procs.spawn([sys.executable, str(_SERVER), str(color_scheme)], env=env,
                                stdout=subprocess.PIPE, stderr=self._log)
        ready, _, _ = select.select([self.proc.stdout], [], [], PATIENCE)
        line = self.proc.stdout.readline().decode().strip() if ready else ""
        if line != "ready":
            self.stop()
            raise RuntimeError(f"settings portal did not start (said {line!r}; see {folder})")

    def set_color_scheme(self, bus, value: int) -> None:
        """The person switches the desktop's appearance: the portal emits SettingChanged."""
        bus.call("org.freedesktop.portal.Desktop", "/org/nilo/e2e/Portal",
                 "org.nilo.e2e.PortalControl.SetColorScheme", f"uint32 {value}")

    def stop(self) -> None:
        procs.stop(self.proc, term_timeout=2)
        if self.proc.stdout:
            self.proc.stdout.close()
        self._log.close()
