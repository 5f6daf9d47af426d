"""State files survive a power cut. Every save of a state file writes a
temporary file beside it, flushes it (fsync), renames it over the file and
then flushes the folder; a removal flushes the folder after it. Read from a
trace of the running application's UI process (strace attached to it) while
a person uses what each file keeps: the microphone answer, the zoom, launch
at login (on, then off), and the window's place at quit."""
from __future__ import annotations

import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

from harness.atspi import ATSPI_ENV
from harness.audio import fake_microphone
from harness.desktop import start
from harness.wait import PATIENCE, until

pytestmark = pytest.mark.needs_app

APP_ID = "vid.uzarov.arodude"
STRACE = shutil.which("strace") or "/usr/bin/strace"
MIC_PAGE = """<p>mic</p><script>
addEventListener('load', () => navigator.mediaDevices.getUserMedia({ audio: true }).then(
  () => e2eReport('media', { result: 'granted' }), (e) => e2eReport('media', { result: e.name })));
</script>"""
LINE = re.compile(r"^\d+\s+(\w+)\((.*)\)\s+= (-?\d+)")
FD_PATH = re.compile(r"^\d+<(.*)>$")
QUOTED = re.compile(r'"((?:[^"\\]|\\.)*)"')


def traced(pid: int) -> bool:
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("TracerPid:"):
            return line.split()[1] != "0"
    return False


def calls(log: Path) -> list[tuple[str, str]]:
    """(call, arguments) of each call that succeeded, in order."""
    out = []
    for line in log.read_text(errors="replace").splitlines():
        m = LINE.match(line)
        if m and m.group(3) != "-1":
            out.append((m.group(1), m.group(2)))
    return out


def flushed(args: str) -> str | None:
    m = FD_PATH.match(args.strip())
    return m.group(1) if m else None


def check_replaced(trace: list, target: Path) -> int:
    """Each rename onto `target` had its source flushed before it and the
    folder flushed after it (before the next rename onto it). Returns the
    number of saves seen."""
    target_s = os.path.realpath(target)
    folder = os.path.dirname(target_s)
    saves = 0
    for i, (call, args) in enumerate(trace):
        if call != "rename":
            continue
        paths = QUOTED.findall(args)
        if len(paths) != 2 or os.path.realpath(paths[1]) != target_s:
            continue
        saves += 1
        source = os.path.realpath(paths[0])
        assert any(c == "fsync" and flushed(a) == source for c, a in trace[:i]), \
            f"{target.name}: {source} was renamed over it without being flushed first"
        rest = trace[i + 1:]
        nxt = next((j for j, (c, a) in enumerate(rest) if c == "rename" and target_s in a), len(rest))
        assert any(c == "fsync" and flushed(a) == folder for c, a in rest[:nxt]), \
            f"{target.name}: its folder was not flushed after the rename"
    return saves


def check_removed(trace: list, target: Path) -> None:
    target_s = os.path.realpath(target)
    at = [i for i, (c, a) in enumerate(trace) if c in ("unlink", "unlinkat") and target_s in a]
    assert at, f"{target.name} was never removed"
    assert any(c == "fsync" and flushed(a) == os.path.dirname(target_s) for c, a in trace[at[-1] + 1:]), \
        f"{target.name}: its folder was not flushed after the removal"


def test_every_state_file_is_flushed_before_and_after_its_rename(desktop, site, atspi, artifacts):
    fake_microphone(desktop)
    site.page("/", MIC_PAGE, title="Mic")
    data = Path(desktop.dirs["XDG_DATA_HOME"]) / APP_ID
    files = {"media": data / ".media-permissions.json", "zoom": data / ".zoom.json",
             "window": data / ".window-state.json"}
    entry = Path(desktop.dirs["XDG_CONFIG_HOME"]) / "autostart" / f"{APP_ID}.desktop"

    app, window, _ = start(desktop, site, extra_env=ATSPI_ENV)
    log = artifacts / "state.strace"
    tracer = subprocess.Popen([STRACE, "-f", "-qq", "-y", "-s", "4096", "-o", str(log),
                               "-e", "trace=openat,fsync,rename,renameat,renameat2,unlink,unlinkat",
                               "-p", str(app.pid)], stderr=subprocess.PIPE)
    try:
        until(lambda: traced(app.pid), what="strace to attach", owner=app)
        desktop.display.wait_window(name="Microphone", timeout=PATIENCE, owner=app)
        atspi.press(app, "Microphone", "Deny")
        until(lambda: files["media"].exists(), what="the media answer to be saved", owner=app)
        desktop.display.key(window, "ctrl+plus")
        until(lambda: files["zoom"].exists(), what="the zoom to be saved", owner=app)
        atspi.menus(app)
        atspi.choose(app, "Nilo AI", "Open at Login")
        until(lambda: entry.exists(), what="the autostart entry", owner=app)
        atspi.choose(app, "Nilo AI", "Open at Login")
        until(lambda: not entry.exists(), what="the autostart entry to go", owner=app)
        app.stop()  # saves the window's place
        tracer.wait(timeout=PATIENCE)
    finally:
        if tracer.poll() is None:
            tracer.kill()
            tracer.wait()
    assert files["window"].exists()

    trace = calls(log)
    for name, path in {**files, "autostart": entry}.items():
        assert check_replaced(trace, path) >= 1, f"no save of the {name} file was seen"
    check_removed(trace, entry)
    lines = [line for line in log.read_text().splitlines()
             if any(str(p.name) in line for p in [*files.values(), entry]) or "fsync(" in line]
    (artifacts / "state-sync.txt").write_text("\n".join(lines) + "\n")
