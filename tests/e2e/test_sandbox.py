"""The web content in WebKit's sandbox: the process that runs the site's
pages sits in a mount namespace of its own, from which the user's home
folder cannot be read; the application itself still reads it. Where the
sandbox cannot start (here: bubblewrap hidden from the application), the site
still shows, unsandboxed, and one line on stderr says why."""
from __future__ import annotations

import os
import time
from pathlib import Path

import pytest

from harness import procs
from harness.desktop import start, top_load

pytestmark = pytest.mark.needs_app

SECRET = "a secret the web content must not read\n"
OFF_LINE = "[shell] web content runs without a sandbox: "


def mount_namespace(pid: int) -> str:
    return os.readlink(f"/proc/{pid}/ns/mnt")


def seen_by(pid: int, path: Path) -> Path:
    """`path` as process `pid` sees it: through its root, in its mount namespace."""
    return Path(f"/proc/{pid}/root") / path.relative_to("/")


def wait_web_processes(app, timeout: float = 20) -> list[procs.ProcInfo]:
    deadline = time.monotonic() + timeout
    while not (found := procs.web_processes(app.pid)):
        assert time.monotonic() < deadline, f"no web process of the application: {procs.descendants(app.pid)}"
        time.sleep(0.1)
    return found


def test_the_web_process_cannot_read_the_home_folder(desktop, site):
    canary = desktop.home / "canary.txt"
    canary.write_text(SECRET)
    site.page("/", "<h1>Site home</h1>", title="Site home")
    app, _, _ = start(desktop, site)

    assert seen_by(app.pid, canary).read_text() == SECRET, "the check itself cannot see through /proc/<pid>/root"
    web = wait_web_processes(app)
    for p in web:
        assert mount_namespace(p.pid) != mount_namespace(app.pid), f"{p} shares the application's mount namespace"
        # Its view is a real file system (WebKit's libraries are there) ...
        assert seen_by(p.pid, Path("/usr/lib")).is_dir(), f"{p} has no /usr/lib"
        # ... without the user's files.
        assert not seen_by(p.pid, canary).exists(), f"{p} sees {canary}"
        with pytest.raises(OSError):
            seen_by(p.pid, canary).read_text()
    assert not [l for l in app.stderr_lines if l.startswith(OFF_LINE)], app.stderr_lines


def test_without_bubblewrap_the_site_shows_unsandboxed_and_one_line_says_why(desktop, site, app_binary):
    site.page("/", "<h1>Site home</h1>", title="Site home")
    # The application in a mount namespace of its own in which /usr/bin/bwrap
    # is /dev/null (not executable), as on a machine without bubblewrap.
    hide = 'mount --bind /dev/null /usr/bin/bwrap && exec "$0" "$@"'
    app = desktop.run_program(Path("/usr/bin/unshare"), "--mount", "--propagation", "private",
                              "/bin/sh", "-c", hide, str(app_binary))
    desktop.main_window(app)
    site.wait_report(top_load, timeout=45, app=app)

    lines = [l for l in app.stderr_lines if l.startswith("[shell] ")]
    assert lines == [OFF_LINE + "bubblewrap (/usr/bin/bwrap) is not installed"], app.stderr_lines
    web = wait_web_processes(app)
    assert all(mount_namespace(p.pid) == mount_namespace(app.pid) for p in web), web
