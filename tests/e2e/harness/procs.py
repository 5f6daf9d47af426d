"""Starting and ending helper processes without leaving any behind.

Every process the harness starts gets a process group of its own and is kept
in a registry; `stop_all` ends whatever is still running. The session is the
first process of a PID namespace, so orphans are re-parented to it: `reap`
collects the ones that have exited, and `live_processes` lists what is left.
"""
from __future__ import annotations

import os
import signal
import subprocess
import threading
import time
from pathlib import Path

from . import namespace

_registry: list[subprocess.Popen] = []
_lock = threading.Lock()


def spawn(cmd: list[str], **kwargs) -> subprocess.Popen:
    kwargs.setdefault("stdin", subprocess.DEVNULL)
    kwargs.setdefault("start_new_session", True)
    proc = subprocess.Popen(cmd, **kwargs)
    with _lock:
        _registry.append(proc)
    return proc


def _group_alive(pgid: int) -> bool:
    return any(p.pgid == pgid for p in live_processes())


def stop(proc: subprocess.Popen, term_timeout: float = 5.0) -> int | None:
    """SIGTERM to the process group, then SIGKILL to whatever of it is left."""
    pgid = proc.pid  # start_new_session: the group is led by the process
    if proc.poll() is None or _group_alive(pgid):
        try:
            os.killpg(pgid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        deadline = time.monotonic() + term_timeout
        while time.monotonic() < deadline:
            reap()
            if proc.poll() is not None and not _group_alive(pgid):
                break
            time.sleep(0.05)
        try:
            os.killpg(pgid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        pass
    reap()
    with _lock:
        if proc in _registry:
            _registry.remove(proc)
    return proc.returncode


def stop_all() -> None:
    with _lock:
        procs = list(reversed(_registry))
    for proc in procs:
        stop(proc, term_timeout=2.0)


class ProcInfo:
    """`name` is the kernel's command name (at most 15 characters), which a
    wrapper such as bubblewrap does not share with the program it starts;
    `cmdline` is the arguments joined by blanks."""
    __slots__ = ("pid", "ppid", "pgid", "state", "cmdline", "name")

    def __init__(self, pid: int, ppid: int, pgid: int, state: str, cmdline: str, name: str = ""):
        self.pid, self.ppid, self.pgid, self.state, self.cmdline = pid, ppid, pgid, state, cmdline
        self.name = name

    def __repr__(self) -> str:
        return f"<pid {self.pid} pgid {self.pgid} {self.state} {self.cmdline!r}>"


def _read_proc(pid: int) -> ProcInfo | None:
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
        raw = Path(f"/proc/{pid}/cmdline").read_bytes()
    except (FileNotFoundError, ProcessLookupError, PermissionError):
        return None
    # The command name is in parentheses and may itself contain blanks.
    rest = stat[stat.rindex(")") + 2:].split()
    name = stat[stat.index("(") + 1:stat.rindex(")")]
    cmdline = raw.replace(b"\0", b" ").decode(errors="replace").strip()
    if not cmdline:
        cmdline = name
    return ProcInfo(pid, int(rest[1]), int(rest[2]), rest[0], cmdline, name)


def live_processes() -> list[ProcInfo]:
    """Every process of the namespace but this one and zombies."""
    me = os.getpid()
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == me:
            continue
        info = _read_proc(int(entry))
        if info and info.state != "Z":
            out.append(info)
    return out


def descendants(pid: int) -> list[ProcInfo]:
    """Every live process below `pid` in the process tree."""
    children: dict[int, list[ProcInfo]] = {}
    for p in live_processes():
        children.setdefault(p.ppid, []).append(p)
    out, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            out.append(child)
            todo.append(child.pid)
    return out


def web_processes(app_pid: int) -> list[ProcInfo]:
    """WebKit's web processes of the application: its children, or, in
    WebKit's sandbox, bubblewrap's (whose arguments name the web process too)."""
    return [p for p in descendants(app_pid) if p.name.startswith("WebKitWebProces")]


def reap() -> None:
    """Collects exited orphans (never a process a Popen still waits for)."""
    with _lock:
        own = {p.pid for p in _registry if p.returncode is None}
    me = os.getpid()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        pid = int(entry)
        if pid in own:
            continue
        info = _read_proc(pid)
        if info and info.state == "Z" and info.ppid == me:
            try:
                os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                pass


def kill_strays() -> list[ProcInfo]:
    """Kills every process left in the namespace; returns what it found."""
    if not namespace.inside():
        # Outside the session's PID namespace "every process" is the machine's.
        raise RuntimeError("refusing to kill processes outside the test session's private namespace")
    reap()
    strays = live_processes()
    for p in strays:
        try:
            os.kill(p.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + 3
    while time.monotonic() < deadline and live_processes():
        reap()
        time.sleep(0.05)
    return strays
