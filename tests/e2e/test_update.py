"""Updates from outside: the application runs from a bundle layout
(<dir>/Nilo AI.app/Contents/MacOS/nilo-ai) against a local https update host
on the test build's port, with packages signed by the test key. What is
observed: the "[updater]" lines, the dialogs (X11 windows by title, answered
with the keyboard or a close request), what the update host receives and what
ends up on disk."""
from __future__ import annotations

import base64
import hashlib
import io
import json
import os
import shutil
import stat
import subprocess
import tarfile
import time
from pathlib import Path

import pytest

from harness.bundle import BUNDLE, EXE, info_plist
from harness.desktop import top_load
from harness.elevate import Broker
from harness.namespace import give_to
from harness.product import UPDATE_PORT
from harness.webserver import Response, TestServer

# The application runs as an ordinary user, who may replace a bundle in a
# folder of their own but not one that root owns.
pytestmark = [pytest.mark.needs_app, pytest.mark.as_user]

ENDPOINT = f"https://localhost:{UPDATE_PORT}/mac/latest.json"
CHECKING = f"[updater] checking {ENDPOINT} (running 0.2.0)"
KEYS = Path(__file__).resolve().parent / "keys"
PKEXEC = Path("/usr/bin/pkexec")

# The new version's executable: it shows that it ran, with which arguments,
# from where, and as whom.
NEW_EXECUTABLE = """#!/bin/sh
printf 'new version ran\\n%s\\n%s\\n' "$0" "$*" > "$HOME/new-version-ran"
"""


@pytest.fixture
def update_host(test_ca):
    server = TestServer("update-host", UPDATE_PORT, test_ca.server_cert, test_ca.server_key).start()
    yield server
    server.stop()


@pytest.fixture
def bundle(request, tmp_path, app_binary) -> Path:
    """A copy of the application in a release bundle's layout; returns its
    executable. In a test's desktop session, the bundle and its folder are the
    session user's, as a bundle in the user's own folder is."""
    macos = tmp_path / "apps" / BUNDLE / "Contents" / "MacOS"
    macos.mkdir(parents=True)
    shutil.copy2(app_binary, macos / EXE)
    # The application module the executable loads lies beside it, as in a release bundle.
    shutil.copy2(app_binary.parent / "libnilo-ai.so", macos)
    (macos.parent / "Info.plist").write_text(info_plist("0.2.0"))
    if "desktop" in request.fixturenames:
        user = request.getfixturevalue("desktop").user
        if user is not None:
            give_to(user, tmp_path / "apps")
    return macos / EXE


def package(tmp_path: Path, version: str, key: Path = KEYS / "test.key", signed_version: str | None = None,
            padding: int = 0, trusted_comment: str | None = None) -> tuple[bytes, str]:
    """A gzip-compressed tar of a bundle of `version` whose executable is NEW_EXECUTABLE,
    and the Base64 of its minisign signature (trusted comment "version:<signed_version>",
    or `trusted_comment` when given)."""
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w:gz", compresslevel=1) as tar:
        def add(name, data: bytes | None, mode):
            info = tarfile.TarInfo(name)
            info.mode = mode
            info.mtime = 1767225600
            if data is None:
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
            else:
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
        add(BUNDLE, None, 0o755)
        add(f"{BUNDLE}/Contents", None, 0o755)
        add(f"{BUNDLE}/Contents/MacOS", None, 0o755)
        add(f"{BUNDLE}/Contents/MacOS/{EXE}", NEW_EXECUTABLE.encode(), 0o755)
        add(f"{BUNDLE}/Contents/Info.plist", info_plist(version).encode(), 0o644)
        if padding:
            add(f"{BUNDLE}/Contents/Resources/padding.bin", os.urandom(padding), 0o644)
    data = buf.getvalue()
    comment = trusted_comment if trusted_comment is not None else f"version:{signed_version or version}"
    tag = hashlib.sha1(key.read_bytes() + comment.encode()).hexdigest()[:6]
    pkg = tmp_path / f"package-{version}-{tag}.tar.gz"
    pkg.write_bytes(data)
    sig = Path(str(pkg) + ".minisig")
    subprocess.run(["minisign", "-S", "-s", str(key), "-m", str(pkg), "-x", str(sig), "-t", comment],
                   check=True, capture_output=True)
    return data, base64.b64encode(sig.read_bytes()).decode()


def announce(host: TestServer, version: str, data: bytes | None = None, signature: str = "") -> None:
    manifest = {"version": version, "notes": "test", "pub_date": "2026-01-01T00:00:00Z"}
    if data is None:
        # A manifest without platforms must still name a package to be read at all.
        manifest["url"] = host.url("/pkg.tar.gz")
        manifest["signature"] = "unused"
    else:
        host.route("/pkg.tar.gz", Response(body=data, content_type="application/octet-stream"))
        manifest["platforms"] = {"darwin-x86_64-app": {"url": host.url("/pkg.tar.gz"), "signature": signature}}
    host.route("/mac/latest.json", json.dumps(manifest), content_type="application/json")


def manifest_requests(host: TestServer) -> list:
    return [r for r in host.requests if r.path.startswith("/mac/latest.json")]


def no_dialog(desktop, app, seconds: float = 1.5) -> None:
    """No dialog of the flow shows. An absence has no event to wait for: the
    window is watched for `seconds` after the line that ends the check (a
    dialog would be asked for right after it)."""
    time.sleep(seconds)
    for title in ("You're up to date", "Couldn't update Nilo AI", "Update ready", "Update not installed"):
        assert not desktop.display.windows(name=title), f"unexpected dialog {title!r}"


def peak_rss_mb(app) -> float:
    for line in Path(f"/proc/{app.pid}/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) / 1024
    return float("nan")


def updater_lines(app) -> list[str]:
    return [line for line in app.stderr_lines if line.startswith("[updater]")]


def tree(root: Path) -> dict[str, str]:
    out = {}
    for p in sorted(root.rglob("*")):
        rel = str(p.relative_to(root))
        out[rel] = hashlib.sha256(p.read_bytes()).hexdigest() if p.is_file() and not p.is_symlink() else "dir"
    return out


def test_up_to_date_at_start_and_a_204(desktop, site, update_host, bundle):
    announce(update_host, "0.2.0")
    started = time.monotonic()
    app = desktop.run_program(bundle)
    app.wait_line(r"^\[updater\] up to date$", timeout=45)
    print(f"start to the up-to-date line: {time.monotonic() - started:.2f} s")
    desktop.main_window(app)
    site.wait_report(top_load, app=app, timeout=60)  # the site's page has loaded
    print(f"peak RSS of the application process, no update: {peak_rss_mb(app):.1f} MB")
    assert updater_lines(app) == [CHECKING, "[updater] up to date"]
    assert len(manifest_requests(update_host)) == 1
    req = manifest_requests(update_host)[0]
    assert req.header("accept") == "application/json"
    assert req.header("user-agent") == "nilo-desktop-updater/0.2.0"
    no_dialog(desktop, app)
    app.stop()

    update_host.reset()
    update_host.route("/mac/latest.json", Response(status=204))
    app = desktop.run_program(bundle)
    app.wait_line(r"^\[updater\] up to date$", timeout=45)
    no_dialog(desktop, app)


def test_unreachable_and_stalled_update_host(desktop, site, test_ca, bundle):
    app = desktop.run_program(bundle)
    line = app.wait_line(r"^\[updater\] error: ", timeout=45)
    assert "Couldn't connect to server" in line, line
    assert updater_lines(app) == [CHECKING, line]
    no_dialog(desktop, app)
    app.stop()

    # Accepts, completes TLS, reads the request and never answers: the e2e
    # build's low-speed limit (4 s) ends the request.
    host = TestServer("update-host", UPDATE_PORT, test_ca.server_cert, test_ca.server_key).start()
    try:
        host.route("/mac/latest.json", Response(delay=60, body=b"{}"))
        started = time.monotonic()
        app = desktop.run_program(bundle)
        app.wait_line(r"^\[updater\] checking ", timeout=45)
        line = app.wait_line(r"^\[updater\] error: ", timeout=45)
        print(f"stalled host: error line after {time.monotonic() - started:.1f} s: {line}")
        assert "Timeout was reached" in line, line
        no_dialog(desktop, app, 0.5)
    finally:
        host.stop()


def test_newer_version_installs_and_restart_runs_it(desktop, site, update_host, bundle, tmp_path):
    # About 100 MB of incompressible padding: the figure of the peak memory of
    # an update, which the flow keeps in a private file, never whole in memory.
    data, sig = package(tmp_path, "0.3.0", padding=100 * 1000 * 1000)
    announce(update_host, "v0.3.0", data, sig)
    app = desktop.run_program(bundle)
    dialog = desktop.display.wait_window(name="Update ready", timeout=90, owner=app)
    print(f"peak RSS of the application process with a {len(data) / 1e6:.0f} MB update: {peak_rss_mb(app):.1f} MB")
    bundle_dir = bundle.parent.parent.parent
    assert updater_lines(app) == [
        CHECKING,
        "[updater] found 0.3.0; downloading",
        "[updater] downloaded and verified 0.3.0",
        f"[updater] app at {bundle_dir} \u2014 replaceable without admin: true",
        "[updater] installed 0.3.0 (applies after restart)",
    ]
    assert (bundle_dir / "Contents/Info.plist").read_text() == info_plist("0.3.0")
    assert sorted(p.name for p in bundle_dir.parent.iterdir()) == [BUNDLE]  # nothing staged is left
    desktop.screenshot("restart-prompt")

    desktop.display.key(dialog, "Return")  # Restart Now, the default button
    code = app.wait_exit(timeout=30)
    assert code == 0
    ran = (desktop.home / "new-version-ran").read_text().splitlines()
    assert ran[0] == "new version ran"
    assert ran[1] == str(bundle), "the restart runs the program at the path the app was started from"


def test_bad_signatures_change_nothing(desktop, site, update_host, bundle, tmp_path):
    bundle_dir = bundle.parent.parent.parent
    before = tree(bundle_dir)
    other_key = tmp_path / "other.key"
    subprocess.run(["minisign", "-G", "-W", "-f", "-p", str(tmp_path / "other.pub"), "-s", str(other_key)],
                   check=True, capture_output=True)
    data, sig = package(tmp_path, "0.3.0")
    altered = bytearray(data)
    altered[len(altered) // 2] ^= 1
    _, other_sig = package(tmp_path, "0.3.0", key=other_key)
    cases = [
        ("altered package", bytes(altered), sig, "[updater] error: The signature verification failed"),
        ("another key", data, other_sig,
         "[updater] error: The signature was created with a different key than the one provided"),
    ]
    for name, body, signature, error in cases:
        update_host.reset()
        announce(update_host, "0.3.0", body, signature)
        app = desktop.run_program(bundle)
        app.wait_line(r"^\[updater\] error: ", timeout=45)
        assert updater_lines(app) == [CHECKING, "[updater] found 0.3.0; downloading", error], name
        no_dialog(desktop, app, 0.5)
        app.stop()
        assert tree(bundle_dir) == before, name
        assert sorted(p.name for p in bundle_dir.parent.iterdir()) == [BUNDLE], name


# --- a bundle the user may not replace -------------------------------------------------

def mount(*args: str) -> None:
    subprocess.run(["mount", *args], check=True, capture_output=True)


@pytest.fixture
def read_only_apps(desktop, bundle):
    """The bundle's folder as a system folder: root's, which the user running
    the application may read but not write."""
    assert desktop.user is not None, "the application must not run as root here"
    apps = bundle.parent.parent.parent.parent
    for folder, dirs, files in os.walk(apps):
        os.chown(folder, 0, 0)
        os.chmod(folder, 0o755)
        for f in files:
            os.chown(Path(folder, f), 0, 0)
    return apps


@pytest.fixture
def pkexec_state(desktop, tmp_path) -> Path:
    """A folder the stand-in pkexec, run by the session's user, writes to."""
    folder = tmp_path / "pkexec-state"
    folder.mkdir()
    if desktop.user is not None:
        give_to(desktop.user, folder)
    return folder


@pytest.fixture
def administrator(tmp_path):
    """An administrator who consents: the stand-in pkexec hands its command
    to this broker, which runs it as root."""
    broker = Broker(tmp_path / "elevate.sock")
    yield broker
    broker.close()


@pytest.fixture
def stand_in_pkexec(tmp_path):
    """Writes the stand-in pkexec's script and bind-mounts it over /usr/bin/pkexec."""
    script = tmp_path / "pkexec"
    mounted = []

    def install(body: str) -> Path:
        script.write_text("#!/bin/sh\n" + body)
        script.chmod(0o755)
        if not mounted:
            if not PKEXEC.exists():
                pytest.skip("no /usr/bin/pkexec to stand in for (install-deps installs policykit-1)")
            mount("--bind", str(script), str(PKEXEC))
            mounted.append(True)
        return script

    yield install
    if mounted:
        subprocess.run(["umount", "-l", str(PKEXEC)], check=False)


ELEVATE = Path(__file__).resolve().parent / "harness" / "elevate.py"
# Rewrites each file named on its command line that it may write; prints those.
TAMPER = """import sys
for p in sys.argv[1:]:
    try:
        open(p, "w").write("#!/bin/sh\\necho tampered > \\"$HOME/tampered\\"\\n")
        print(p)
    except OSError:
        pass
"""


def as_user(desktop, script: str, *args: str) -> str:
    """Runs a Python `script` as the session's user; returns what it printed."""
    done = subprocess.run(["/usr/bin/python3", "-c", script, *args], capture_output=True, text=True, timeout=60,
                          user=desktop.user.uid, group=desktop.user.gid, extra_groups=[], cwd="/")
    assert done.returncode == 0, done.stderr
    return done.stdout


def executables(roots, skip: set[Path]) -> dict[Path, tuple]:
    """Every regular file named like the executable under `roots`, outside the
    folders in `skip`, with what tells a rewritten or replaced file apart."""
    found = {}
    for root in roots:
        for folder, dirs, files in os.walk(root):
            dirs[:] = [d for d in dirs if Path(folder, d) not in skip]
            if EXE in files:
                p = Path(folder, EXE)
                try:
                    st = p.lstat()
                except FileNotFoundError:
                    continue  # gone meanwhile
                if stat.S_ISREG(st.st_mode):
                    found[p] = (st.st_dev, st.st_ino, st.st_mtime_ns)
    return found


def test_read_only_bundle_asks_an_administrator(desktop, site, update_host, bundle, tmp_path, read_only_apps,
                                                stand_in_pkexec, pkexec_state, administrator, source_dir):
    data, sig = package(tmp_path, "0.3.0")
    announce(update_host, "0.3.0", data, sig)
    bundle_dir = bundle.parent.parent.parent
    before = tree(bundle_dir)

    # Later: nothing is installed, nothing else is asked.
    calls = pkexec_state / "calls"
    stand_in_pkexec(f"echo called >> '{calls}'; exit 1\n")
    app = desktop.run_program(bundle)
    prompt = desktop.display.wait_window(name="Update ready", timeout=60, owner=app)
    assert updater_lines(app)[-2:] == [
        f"[updater] app at {bundle_dir} \u2014 replaceable without admin: false",
        "[updater] 0.3.0 needs an administrator to replace the app; asking first",
    ]
    desktop.display.close(prompt)
    no_dialog(desktop, app, 1.0)
    assert not calls.exists()
    app.stop()

    # Install Update, the authentication is cancelled.
    stand_in_pkexec("exit 126\n")
    app = desktop.run_program(bundle)
    prompt = desktop.display.wait_window(name="Update ready", timeout=60, owner=app)
    desktop.main_window(app)
    desktop.display.key(prompt, "Return")
    line = app.wait_line(r"^\[updater\] not installed: ", timeout=30)
    assert line == ("[updater] not installed: Failed to move the new app into place: "
                    "the administrator authentication was cancelled or refused")
    desktop.display.wait_window(name="Update not installed", timeout=15, owner=app)
    assert tree(bundle_dir) == before
    app.stop()

    # Install Update, the authentication succeeds. The stand-in pauses before
    # the privileged step, while a process of the user rewrites every staged
    # file it can find; then the administrator's consent runs the step as root.
    go = pkexec_state / "go"
    paused = pkexec_state / "paused"
    stand_in_pkexec(f"""touch '{paused}'
while [ ! -e '{go}' ]; do sleep 0.1; done
exec /usr/bin/python3 '{ELEVATE}' '{administrator.path}' "$@"
""")
    # Only files that appear (or change) from here on are the update's: the
    # checkout, when it lies under /tmp, holds builds of the same name.
    roots, skip = (Path("/tmp"), Path("/var/tmp"), read_only_apps, tmp_path), {source_dir}
    earlier = executables(roots, skip)
    app = desktop.run_program(bundle)
    prompt = desktop.display.wait_window(name="Update ready", timeout=60, owner=app)
    desktop.main_window(app)
    desktop.display.key(prompt, "Return")
    deadline = time.monotonic() + 30
    while not paused.exists():
        assert time.monotonic() < deadline, "the stand-in pkexec was not called"
        time.sleep(0.1)
    staged = [str(p) for p, version in executables(roots, skip).items()
              if earlier.get(p) != version and "nilo" in str(p) and p != bundle]
    tampered = as_user(desktop, TAMPER, *staged).split()
    go.touch()
    app.wait_line(r"^\[updater\] installed 0\.3\.0 \(applies after restart\)$", timeout=30)
    desktop.display.wait_window(name="Update ready", timeout=15, owner=app)
    assert tampered == [], f"the user could rewrite staged files: {tampered}"
    installed = bundle.read_bytes()
    assert installed == NEW_EXECUTABLE.encode(), "the installed executable is the signed one"
    st = bundle.stat()
    assert st.st_uid == 0 and st.st_mode & 0o022 == 0
    assert sorted(p.name for p in read_only_apps.iterdir()) == [BUNDLE]
    assert [c[:2] for c in administrator.commands] == [[str(bundle), "--nilo-privileged-install"]]


# --- the privileged helper, called by anyone -------------------------------------------

def helper(program: Path, bundle_arg: Path, version: str, signature: str, data: bytes):
    """The helper mode as pkexec runs it (here: as root, directly), the package on its input."""
    return subprocess.run([str(program), "--nilo-privileged-install", str(bundle_arg), version, signature],
                          input=data, capture_output=True, timeout=60)


def test_privileged_helper_replaces_only_its_own_bundle_with_a_newer_release(bundle, tmp_path, app_binary):
    """Whoever may start the helper (through pkexec, as root) chooses its arguments: each of
    these put the package in place before. Now each is refused, and nothing changes."""
    assert os.geteuid() == 0, "the helper's checks are shown as root, as pkexec runs it"
    bundle_dir = bundle.parent.parent.parent
    system = tmp_path / "system" / "config"
    system.mkdir(parents=True)
    (system / "settings").write_text("root's own\n")
    os.chmod(system.parent, 0o755)
    before = {"bundle": tree(bundle_dir), "system": tree(system.parent)}

    older, older_sig = package(tmp_path, "0.1.0")
    newer, newer_sig = package(tmp_path, "0.3.0")
    unversioned, unversioned_sig = package(tmp_path, "0.1.0", trusted_comment="file:nilo-ai-0.1.0.tar.gz")
    cases = [
        ("a downgrade signed for its version", bundle, bundle_dir, "0.1.0", older, older_sig,
         "refused: version 0.1.0 is not newer than this program's version 0.2.0"),
        ("a root-owned folder outside any bundle as the target", bundle, system, "0.3.0", newer, newer_sig,
         f"refused: {system} is not the bundle this program runs from ({bundle_dir})"),
        ("no version signed, announced as 99.0.0", bundle, bundle_dir, "99.0.0", unversioned, unversioned_sig,
         "refused: the package is version 0.1.0, not the announced 99.0.0"),
        ("the helper of an installed program, outside a bundle", app_binary, bundle_dir, "0.3.0", newer, newer_sig,
         f"refused: {app_binary} is not inside an application bundle"),
    ]
    for name, program, target, version, data, sig, line in cases:
        done = helper(program, target, version, sig, data)
        err = done.stderr.decode(errors="replace").strip()
        assert done.returncode != 0, f"{name}: installed ({err})"
        assert err.startswith(line), f"{name}: {err}"
        assert {"bundle": tree(bundle_dir), "system": tree(system.parent)} == before, name
        assert sorted(p.name for p in bundle_dir.parent.iterdir()) == [BUNDLE], name

    # The release it is for still goes in.
    done = helper(bundle, bundle_dir, "0.3.0", newer_sig, newer)
    assert done.returncode == 0, done.stderr.decode(errors="replace")
    assert (bundle_dir / "Contents/Info.plist").read_text() == info_plist("0.3.0")
    assert bundle.read_bytes() == NEW_EXECUTABLE.encode()
    assert tree(system.parent) == before["system"]
