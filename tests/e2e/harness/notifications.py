"""Runs the fake notification server on a test's bus and reads what it recorded."""
from __future__ import annotations

import json
import subprocess
import sys
import time
from pathlib import Path

from . import procs
from .wait import PATIENCE

_SERVER = Path(__file__).with_name("notify_server.py")


class NotificationServer:
    def __init__(self, env: dict[str, str], folder: Path):
        folder.mkdir(parents=True, exist_ok=True)
        self.record_file = folder / "notifications.jsonl"
        self.record_file.write_text("")
        self._log = open(folder / "notify-server.log", "wb")
        self.proc = procs.spawn([sys.executable, str(_SERVER), str(self.record_file)], env=env,
                                stdout=subprocess.PIPE, stderr=self._log)
        line = self._readline(timeout=PATIENCE)
        if line != "ready":
            self.stop()
            raise RuntimeError(f"notification server did not start (said {line!r}; see {folder})")

    def _readline(self, timeout: float) -> str:
        import select
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        if not ready:
            return ""
        return self.proc.stdout.readline().decode().strip()

    def stop(self) -> None:
        procs.stop(self.proc, term_timeout=2)
        if self.proc.stdout:
            self.proc.stdout.close()
        self._log.close()

    def invoke_action(self, bus, notification_id: int, key: str) -> None:
        """Plays a click on the notification's button `key`: the server emits ActionInvoked."""
        bus.call("org.freedesktop.Notifications", "/org/nilo/e2e/Notifications",
                 "org.nilo.e2e.NotificationControl.InvokeAction", str(notification_id), f"'{key}'")

    def calls(self, method: str | None = None) -> list[dict]:
        rows = [json.loads(l) for l in self.record_file.read_text().splitlines() if l.strip()]
        return [r for r in rows if method is None or r["method"] == method]

    def wait_call(self, method: str = "Notify", match=None, timeout: float = PATIENCE) -> dict:
        deadline = time.monotonic() + timeout
        while True:
            for c in self.calls(method):
                if match is None or match(c):
                    return c
            if time.monotonic() > deadline:
                raise TimeoutError(f"waited {timeout:.0f}s for a {method} call; recorded: {self.calls()}")
            time.sleep(0.1)
