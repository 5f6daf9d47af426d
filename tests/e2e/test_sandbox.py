"""The web content in WebKit's sandbox: the process that runs the site's
pages sits in a mount namespace of its own, from which the user's home
folder cannot be read; the application itself still reads it. Where the
sandbox cannot start (here: bubblewrap hidden from the application), the site
still shows, unsandboxed, and one line on stderr says why. The install puts
the AppArmor profile that lets the sandbox start under AppArmor's user
namespace restriction into /etc/apparmor.d only where the parser there
compiles it."""
from __future__ import annotations

import os
from pathlib import Path

import pytest

from harness import procs
from harness.build import build_dir, run
from harness.desktop import start, top_load
from harness.wait import until

pytestmark = pytest.mark.needs_app

SECRET = "a secret the web content must not read\n"
OFF_LINE = "[shell] web content runs without a sandbox: "


def mount_namespace(pid: int) -> str:
    return os.readlink(f"/proc/{pid}/ns/mnt")


def seen_by(pid: int, path: Path) -> Path:
    """`path` as process `pid` sees it: through its root, in its mount namespace."""
    return Path(f"/proc/{pid}/root") / path.relative_to("/")


def wait_web_processes(app) -> list[procs.ProcInfo]:
    return until(lambda: procs.web_processes(app.pid), owner=app,
                 what=lambda: f"a web process of the application; it has {procs.descendants(app.pid)}")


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


# apparmor_parser stand-ins: AppArmor 3's rejects the profile's `userns` rule
# (as Debian 12's does), AppArmor 4's compiles it. Both note how they were called.
PARSER = """#!/bin/sh
echo "$*" >> "{log}"
case "$*" in *--skip-kernel-load*) exit {compile_status} ;; esac
exit 0
"""


@pytest.mark.parametrize("apparmor, compiles, installed", [
    ("none", None, False),  # no /etc/apparmor.d: nothing asked, nothing written
    ("3", False, False),
    ("4", True, True),
])
def test_install_puts_the_apparmor_profile_in_place_only_where_its_parser_compiles_it(
        app_binary, tmp_path, apparmor, compiles, installed):
    etc = tmp_path / "etc"
    etc.mkdir()
    if apparmor != "none":
        (etc / "apparmor.d").mkdir()
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    log = tmp_path / "parser.log"
    parser = bin_dir / "apparmor_parser"
    parser.write_text(PARSER.format(log=log, compile_status=0 if compiles else 1))
    parser.chmod(0o755)
    prefix = tmp_path / "prefix"
    # cmake --install with that /etc and that parser first on PATH, in a mount
    # namespace of its own, so the machine's /etc stays as it is.
    script = 'mount --bind "$1" /etc && shift && exec "$@"'
    run(["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", etc,
         "env", f"PATH={bin_dir}:{os.environ['PATH']}", "cmake", "--install", build_dir(app_binary),
         "--prefix", prefix])

    shipped = prefix / "share/nilo-ai/apparmor/nilo-ai"
    assert f'profile nilo-ai "{prefix}/bin/nilo-ai" ' in shipped.read_text()
    calls = log.read_text().splitlines() if log.exists() else []
    if apparmor == "none":
        assert calls == []
    else:
        assert calls[0] == f"--skip-kernel-load --skip-cache --quiet {shipped}", calls
    put = etc / "apparmor.d/nilo-ai"
    assert put.exists() == installed, calls
    if not installed:
        return
    assert put.read_text() == shipped.read_text()
    # Loaded at once where the kernel runs AppArmor (a desktop), not elsewhere.
    loads = [c for c in calls if c.startswith("--replace")]
    assert loads == (["--replace --skip-read-cache --write-cache /etc/apparmor.d/nilo-ai"]
                     if Path("/sys/kernel/security/apparmor").is_dir() else []), calls

    tool = prefix / "libexec/nilo-ai/apparmor-profile"
    run(["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", etc,
         "env", f"PATH={bin_dir}:{os.environ['PATH']}", tool, "remove", "nilo-ai"])
    assert not put.exists()
