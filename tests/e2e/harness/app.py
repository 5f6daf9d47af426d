"""Running the application under test and reading its standard error."""
from __future__ import annotations

import os
import re
import subprocess
import threading
import time
from pathlib import Path
from typing import IO

from . import procs
from .product import SINGLE_INSTANCE_SOCKET
from .wait import PATIENCE


class _LineReader(threading.Thread):
    def __init__(self, stream: IO[bytes], log: IO[str], prefix: str, sink: list, cond: threading.Condition):
        super().__init__(daemon=True, name=f"read-{prefix}")
        self._stream, self._log, self._prefix, self._sink, self._cond = stream, log, prefix, sink, cond

    def run(self):
        for raw in iter(self._stream.readline, b""):
            line = raw.decode(errors="replace").rstrip("\n")
            with self._cond:
                self._sink.append(line)
                self._log.write(f"{self._prefix}{line}\n")
                self._log.flush()
                self._cond.notify_all()
        with self._cond:
            self._cond.notify_all()


class App:
    """One run of the application. Stop it with `stop()` (the fixtures do)."""

    def __init__(self, binary: Path, args: list[str], env: dict[str, str], log_path: Path, cwd: Path, user=None):
        self.binary = binary
        self.args = args
        self.log_path = log_path
        self.started = time.monotonic()
        self.stderr_lines: list[str] = []
        self.stdout_lines: list[str] = []
        self._cond = threading.Condition()
        self._log = open(log_path, "w")
        self._log.write(f"# {binary} {' '.join(args)}\n")
        # With `user` (a namespace.User) the program runs as that account, with
        # no supplementary group of the harness's.
        as_user = {"user": user.uid, "group": user.gid, "extra_groups": []} if user is not None else {}
        self.proc = procs.spawn([str(binary), *args], env=env, cwd=str(cwd),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, **as_user)
        self._readers = [
            _LineReader(self.proc.stderr, self._log, "", self.stderr_lines, self._cond),
            _LineReader(self.proc.stdout, self._log, "[stdout] ", self.stdout_lines, self._cond),
        ]
        for r in self._readers:
            r.start()

    @property
    def pid(self) -> int:
        return self.proc.pid

    def running(self) -> bool:
        return self.proc.poll() is None

    def wait_line(self, pattern: str | re.Pattern, timeout: float = PATIENCE, since: int = 0) -> str:
        """The first stderr line (from index `since`) that matches `pattern` (a regex)."""
        rx = re.compile(pattern) if isinstance(pattern, str) else pattern
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for line in self.stderr_lines[since:]:
                    if rx.search(line):
                        return line
                if self.proc.poll() is not None and not any(r.is_alive() for r in self._readers):
                    raise AssertionError(f"the application exited ({self.proc.returncode}) without a stderr "
                                         f"line matching {rx.pattern!r}; stderr: {self.stderr_lines[-20:]}")
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"no stderr line matching {rx.pattern!r} within {timeout:.0f}s; "
                                       f"stderr: {self.stderr_lines[-20:]}")
                self._cond.wait(min(left, 0.2))

    def wait_exit(self, timeout: float = PATIENCE) -> int:
        """The exit status; raises TimeoutError while it still runs."""
        try:
            code = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise TimeoutError(f"the application still runs after {timeout:.0f}s") from None
        for r in self._readers:
            r.join(timeout=5)
        return code

    def group_left(self, timeout: float = PATIENCE) -> list[procs.ProcInfo]:
        """Processes of the application's process group still alive after `timeout`."""
        deadline = time.monotonic() + timeout
        while True:
            procs.reap()
            left = [p for p in procs.live_processes() if p.pgid == self.proc.pid]
            if not left or time.monotonic() > deadline:
                return left
            time.sleep(0.1)

    def stop(self) -> int | None:
        code = procs.stop(self.proc, term_timeout=5)
        for r in self._readers:
            r.join(timeout=5)
        for stream in (self.proc.stdout, self.proc.stderr):
            if stream:
                stream.close()
        self._log.close()
        return code


def remove_single_instance_socket() -> None:
    try:
        SINGLE_INSTANCE_SOCKET.unlink()
    except FileNotFoundError:
        pass


def private_dirs(root: Path) -> dict[str, str]:
    """HOME and the XDG folders of one test, all under `root`."""
    dirs = {
        "HOME": root / "home",
        "XDG_CONFIG_HOME": root / "home/.config",
        "XDG_DATA_HOME": root / "home/.local/share",
        "XDG_CACHE_HOME": root / "home/.cache",
        "XDG_STATE_HOME": root / "home/.local/state",
        "XDG_RUNTIME_DIR": root / "runtime",
    }
    for d in dirs.values():
        d.mkdir(parents=True, exist_ok=True)
    os.chmod(dirs["XDG_RUNTIME_DIR"], 0o700)
    return {k: str(v) for k, v in dirs.items()}


def base_env() -> dict[str, str]:
    """The environment every process of a test starts from: nothing of the
    caller's session (no proxy, no display, no bus, no accessibility bus)."""
    return {
        "PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
        "LANG": "C.UTF-8",
        "GDK_BACKEND": "x11",
        "NO_AT_BRIDGE": "1",
        "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
        "GSETTINGS_BACKEND": "memory",
        "GTK_A11Y": "none",
    }
