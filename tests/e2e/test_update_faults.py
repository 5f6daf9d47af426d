"""An update killed at every step.

The installing process is run under strace and killed (SIGKILL on entering
the call, so the call never happens) at each file-system call of an install
in turn: every call from the first that changes anything on disk (opens that
only read are passed over: a kill there is a kill at the next call that
changes something). Two installing processes: the direct install (the
updater's install step in a process of its own, as the ordinary user, whose
bundle it may replace) and the privileged helper (root, the bundle's own
program in its helper mode). After each kill:

- the bundle's path holds the complete old or the complete new bundle, every
  entry's type, mode and content checked;
- the program at that path starts and reports its version;
- the next update removes whatever the killed one left beside the bundle.

A complete install, traced, shows the new tree flushed to disk before the
exchange and the bundle's folder after it: what a power cut needs.

Each test writes what it tried, kill point by kill point, to its artifacts
folder (kills.txt) and prints the count of each outcome.
"""
from __future__ import annotations

import base64
import hashlib
import io
import os
import re
import shutil
import stat
import subprocess
import tarfile
from collections import Counter
from dataclasses import dataclass
from pathlib import Path

import pytest

from harness.bundle import BUNDLE, EXE, info_plist
from harness.build import build_dir
from harness.namespace import give_to, reach_for

pytestmark = [pytest.mark.needs_app]

MODULE = "libnilo-ai.so"
KEYS = Path(__file__).resolve().parent / "keys"
STRACE = shutil.which("strace") or "/usr/bin/strace"

# What changes the file system, or makes a change durable.
CHANGING = ("mkdir,mkdirat,rename,renameat,renameat2,link,linkat,symlink,symlinkat,unlink,unlinkat,rmdir,"
            "write,writev,pwrite64,pwritev,ftruncate,fallocate,fsync,fdatasync,syncfs,sync,chmod,fchmod,"
            "fchmodat,chown,fchown,fchownat,lchown,utimensat,utimes,futimesat,setxattr,lsetxattr,fsetxattr,"
            "copy_file_range")
# The calls tried: those, and opening (which creates files).
TRIED = "open,openat,creat," + CHANGING
CALL = re.compile(r"^(\d+)\s+([a-z0-9_]+)\(")


@dataclass
class Release:
    """A bundle's entries: relative path -> bytes (a file), None (a folder)
    or str (a link's target); and each file's mode."""
    version: str
    entries: dict
    modes: dict


def release(version: str, program: bytes, module: bytes) -> Release:
    """A release bundle with the real program, and resources that differ
    between releases: files only one of them has, a file in both with other
    contents, a deep folder, a link."""
    entries = {
        "Contents": None, "Contents/MacOS": None, "Contents/Resources": None,
        "Contents/Resources/pages": None, "Contents/Resources/pages/offline": None,
        f"Contents/MacOS/{EXE}": program,
        f"Contents/MacOS/{MODULE}": module,
        "Contents/Info.plist": info_plist(version).encode(),
        "Contents/Resources/notes.txt": f"release notes of {version}\n".encode() * 50,
        f"Contents/Resources/only-in-{version}.txt": version.encode(),
        "Contents/Resources/pages/offline/index.html": f"<p>offline page of {version}</p>".encode(),
        "Contents/Resources/current-notes": "notes.txt",
    }
    modes = {p: 0o755 for p in (f"Contents/MacOS/{EXE}", f"Contents/MacOS/{MODULE}")}
    return Release(version, entries, modes)


def write_bundle(path: Path, rel: Release) -> None:
    path.mkdir(parents=True)
    for name, content in rel.entries.items():
        p = path / name
        if content is None:
            p.mkdir(parents=True, exist_ok=True)
        elif isinstance(content, str):
            p.symlink_to(content)
        else:
            p.write_bytes(content)
            p.chmod(rel.modes.get(name, 0o644))


def package(folder: Path, rel: Release) -> tuple[Path, str]:
    """The release as a signed update package: its file and the Base64 of
    its minisign signature by the test key (the e2e build's updater key)."""
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w:gz", compresslevel=1) as tar:
        def add(name, content, mode):
            info = tarfile.TarInfo(name)
            info.mtime = 1767225600
            info.mode = mode
            if content is None:
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
            elif isinstance(content, str):
                info.type = tarfile.SYMTYPE
                info.linkname = content
                tar.addfile(info)
            else:
                info.size = len(content)
                tar.addfile(info, io.BytesIO(content))
        add(BUNDLE, None, 0o755)
        for name, content in rel.entries.items():
            add(f"{BUNDLE}/{name}", content, rel.modes.get(name, 0o755 if content is None else 0o644))
    pkg = folder / f"package-{rel.version}.tar.gz"
    pkg.write_bytes(buf.getvalue())
    sig = Path(f"{pkg}.minisig")
    subprocess.run(["minisign", "-S", "-s", str(KEYS / "test.key"), "-m", str(pkg), "-x", str(sig),
                    "-t", f"version:{rel.version}"], check=True, capture_output=True)
    return pkg, base64.b64encode(sig.read_bytes()).decode()


def digest(root: Path) -> dict:
    """Every entry below `root`: its type and, for files, mode and content hash."""
    out = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            p = Path(folder, name)
            st = p.lstat()
            rel = str(p.relative_to(root))
            if stat.S_ISLNK(st.st_mode):
                out[rel] = ("link", os.readlink(p))
            elif stat.S_ISDIR(st.st_mode):
                out[rel] = ("folder",)
            else:
                out[rel] = ("file", st.st_mode & 0o777, hashlib.sha256(p.read_bytes()).hexdigest())
    return out


def expected_digest(rel: Release) -> dict:
    out = {}
    for name, content in rel.entries.items():
        if content is None:
            out[name] = ("folder",)
        elif isinstance(content, str):
            out[name] = ("link", content)
        else:
            out[name] = ("file", rel.modes.get(name, 0o644), hashlib.sha256(content).hexdigest())
    return out


def calls_of(log: Path) -> list[tuple[int, str, str]]:
    """(pid, call, the whole line) of each traced call, in order; resumed
    halves skipped."""
    calls = []
    for line in log.read_text(errors="replace").splitlines():
        m = CALL.match(line)
        if m:
            calls.append((int(m.group(1)), m.group(2), line))
    return calls


def changes_something(call: str, line: str) -> bool:
    """Whether a traced call may change the file system. An open changes
    nothing unless it may create, truncate or write (libarchive walks every
    path component with read-only opens: a kill there is the same as a kill
    at the next call that changes something)."""
    if call in ("open", "openat"):
        return bool(re.search(r"O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_TMPFILE", line))
    return True


class Install:
    """One install path: how to put the old bundle in place, and the command
    that installs the new one (run as whom)."""

    def __init__(self, name, apps: Path, old: Release, command, user=None, stdin: Path | None = None):
        self.name, self.apps, self.old, self.command, self.user, self.stdin = name, apps, old, command, user, stdin
        self.bundle = apps / BUNDLE
        self.downloads: Path | None = None

    def reset(self) -> None:
        """The old bundle at the bundle's path; what lies beside it stays."""
        if self.bundle.exists() or self.bundle.is_symlink():
            shutil.rmtree(self.bundle)
        write_bundle(self.bundle, self.old)
        if self.user is not None:
            give_to(self.user, self.bundle)

    def as_user(self, cmd: list) -> list:
        if self.user is None:
            return cmd
        return ["setpriv", f"--reuid={self.user.uid}", f"--regid={self.user.gid}", "--clear-groups", *cmd]

    def run(self, strace_args: list[str] | None = None) -> subprocess.CompletedProcess:
        """The install, under strace with `strace_args`, or alone."""
        cmd = list(map(str, self.command))
        if strace_args is None:
            cmd = self.as_user(cmd)
        else:
            user = ["-u", self.user.name] if self.user is not None else []
            cmd = [STRACE, "-f", "-qq", *user, *strace_args, *cmd]
        with open(self.stdin or os.devnull, "rb") as stdin:
            return subprocess.run(cmd, stdin=stdin, capture_output=True, text=True, timeout=120)

    def kill_at(self, call: str, k: int) -> subprocess.CompletedProcess:
        """The install, killed on entering its k-th `call`."""
        return self.run(["-o", os.devnull, "-e", f"trace={call}", "-e", f"inject={call}:signal=SIGKILL:when={k}"])

    def leftovers(self) -> list[str]:
        """What lies beside the bundle, and in the folder downloads are kept
        in (the package is a file without a name there: never left)."""
        beside = [p.name for p in self.apps.iterdir() if p.name != BUNDLE]
        downloads = self.downloads.iterdir() if self.downloads and self.downloads.is_dir() else []
        return sorted(beside + [f"downloads/{p.name}" for p in downloads])

    def version_reported(self) -> str:
        proc = subprocess.run(self.as_user([str(self.bundle / "Contents/MacOS" / EXE), "--version"]),
                              capture_output=True, text=True, timeout=60)
        return proc.stdout.strip() if proc.returncode == 0 else f"exit {proc.returncode}: {proc.stderr.strip()}"


def kill_points(install: Install, log: Path) -> list[tuple[str, int]]:
    """The calls of a complete install that may change the file system, from
    the first that does: each as (call, its invocation number in the
    process, which is what strace counts)."""
    install.reset()
    done = install.run(["-e", f"trace={TRIED}", "-o", str(log)])
    assert done.returncode == 0, f"the untouched install failed: {done.stdout}{done.stderr}"
    calls = calls_of(log)
    assert len({pid for pid, _, _ in calls}) == 1, "the install ran in more than one process"
    changing = set(CHANGING.split(","))
    first = next(i for i, (_, name, _) in enumerate(calls) if name in changing)
    seen = Counter()
    points = []
    for i, (_, name, line) in enumerate(calls):
        seen[name] += 1
        if i >= first and changes_something(name, line):
            points.append((name, seen[name]))
    return points


def kill_at_every_step(install: Install, old: Release, new: Release, artifacts: Path) -> Counter:
    points = kill_points(install, artifacts / f"{install.name}-complete.strace")
    old_tree, new_tree = expected_digest(old), expected_digest(new)
    outcomes = Counter()
    report = [f"{install.name}: {len(points)} kill points"]
    for n, (call, k) in enumerate(points, 1):
        install.reset()
        killed = install.kill_at(call, k)
        where = f"kill point {n}/{len(points)} ({call} #{k})"
        assert killed.returncode != 0, f"{where}: the install was not killed"
        tree = digest(install.bundle) if install.bundle.is_dir() else None
        which = "old" if tree == old_tree else "new" if tree == new_tree else None
        assert which is not None, (f"{where}: the bundle is neither the old nor the new one: "
                                   f"{'missing' if tree is None else sorted(set(tree.items()) ^ set(old_tree.items()))}")
        reported = install.version_reported()
        assert reported == "Nilo AI 0.2.0", f"{where}: the {which} bundle's program reports {reported!r}"
        left = install.leftovers()
        outcomes[f"{which} bundle, {'staging folder left' if left else 'nothing left'}"] += 1
        report.append(f"{n:4} {call:10} #{k:<4} -> {which} bundle; left: {left or '-'}")
        # The next update, not killed, removes what this one left.
        install.reset()
        again = install.run()
        assert again.returncode == 0, f"{where}: the next install failed: {again.stdout}{again.stderr}"
        assert install.leftovers() == [], f"{where}: the next install left {install.leftovers()}"
        assert digest(install.bundle) == new_tree, f"{where}: the next install did not put the new bundle in place"
    report += [f"{count:4}  {outcome}" for outcome, count in sorted(outcomes.items())]
    (artifacts / f"{install.name}-kills.txt").write_text("\n".join(report) + "\n")
    print("\n".join([report[0], *report[-len(outcomes):]]))
    return outcomes


def leftovers_never_pile_up(install: Install, kills: int) -> None:
    """Killed again and again once staged (at its k-th flush, no complete
    install between): each run removes what the one before left, so one
    staging folder at most is ever there."""
    for k in range(1, kills + 1):
        install.reset()
        killed = install.kill_at("fsync", k)
        assert killed.returncode != 0
        assert len(install.leftovers()) == 1, f"after {k} killed installs: {install.leftovers()}"


def flushed_before_and_after_the_exchange(install: Install, new: Release, log: Path) -> list[str]:
    """Checks a traced complete install: every file and folder of the new tree
    was flushed (fsync) before the exchange that put it in place, and the
    bundle's folder after it. Returns those lines of the trace."""
    install.reset()
    done = install.run(["-y", "-s", "4096", "-e", "trace=openat,fsync,renameat2", "-o", str(log)])
    assert done.returncode == 0, f"{done.stdout}{done.stderr}"
    lines = log.read_text().splitlines()
    swap = [i for i, line in enumerate(lines) if "renameat2(" in line and "RENAME_EXCHANGE" in line and "= 0" in line]
    assert len(swap) == 1, f"expected one exchange, found {len(swap)}"
    synced = lambda part: [re.search(r"fsync\(\d+<(.*)>\)\s+= 0", line) for line in part]
    before = {m.group(1) for m in synced(lines[:swap[0]]) if m}
    staged = re.compile(r"/\." + re.escape(BUNDLE) + r"\.nilo-new-[A-Za-z0-9]{6}/new(/.*)?$")
    flushed = {(m.group(1) or "/")[1:] for m in map(staged.search, before) if m}
    tree = {name for name, content in new.entries.items() if not isinstance(content, str)}
    assert tree | {""} <= flushed, f"not flushed before the exchange: {sorted(tree | {''} - flushed)}"
    after = {m.group(1) for m in synced(lines[swap[0] + 1:]) if m}
    assert str(install.apps.resolve()) in after, f"the bundle's folder was not flushed after the exchange: {after}"
    relevant = [line for line in lines if "fsync(" in line or "renameat2(" in line]
    return relevant


@pytest.fixture
def releases(app_binary, tmp_path) -> tuple[Release, Release]:
    """0.2.0 and 0.3.0 with the build's program and module, stripped of debug
    information (a few MB instead of tens): the same program in both, so each
    reports the build's version; the bundles differ in every other file."""
    stripped = {}
    for name, src in ((EXE, app_binary), (MODULE, app_binary.parent / MODULE)):
        dst = tmp_path / f"stripped-{name}"
        subprocess.run(["strip", "--strip-unneeded", "-o", str(dst), str(src)], check=True, capture_output=True)
        stripped[name] = dst.read_bytes()
    return release("0.2.0", stripped[EXE], stripped[MODULE]), release("0.3.0", stripped[EXE], stripped[MODULE])


@pytest.fixture
def direct(request, tmp_path, app_binary, releases) -> Install:
    """The updater's install step as the ordinary user, in a folder of theirs."""
    old, new = releases
    user = request.config._nilo_user
    apps = tmp_path / "user-apps"
    apps.mkdir()
    pkg, sig = package(tmp_path, new)
    probe = build_dir(app_binary) / "tests" / "e2e" / "nilo-install-probe"
    key = base64.b64encode((KEYS / "test.pub").read_bytes()).decode()
    install = Install("direct", apps, old, [probe, apps / BUNDLE / "Contents/MacOS" / EXE, pkg, new.version, sig, key],
                      user=user)
    # Where the probe keeps the package, as the updater does its downloads.
    install.downloads = Path("/tmp") / f"nilo-install-probe-{user.uid}"
    give_to(user, apps)
    reach_for(user, apps)
    os.chmod(pkg, 0o644)
    reach_for(user, pkg)
    return install


@pytest.fixture
def privileged(tmp_path, releases) -> Install:
    """The privileged helper as pkexec would start it: root, the installed
    bundle's own program in its helper mode, the package on standard input."""
    old, new = releases
    apps = tmp_path / "system-apps"
    apps.mkdir()
    pkg, sig = package(tmp_path, new)
    bundle = apps / BUNDLE
    return Install("privileged", apps, old,
                   [bundle / "Contents/MacOS" / EXE, "--nilo-privileged-install", bundle, new.version, sig],
                   stdin=pkg)


def killed_at_any_call(install: Install, releases, artifacts) -> None:
    old, new = releases
    outcomes = kill_at_every_step(install, old, new, artifacts)
    assert any(k.startswith("new") for k in outcomes) and any(k.startswith("old") for k in outcomes), outcomes
    leftovers_never_pile_up(install, 5)


# Two test functions, not one parametrized: CTest runs each function as one
# test with its own time limit, and each path takes a minute or two.
def test_killed_at_any_call_the_direct_install_leaves_the_old_or_the_new_bundle(direct, releases, artifacts):
    killed_at_any_call(direct, releases, artifacts)


def test_killed_at_any_call_the_privileged_install_leaves_the_old_or_the_new_bundle(privileged, releases, artifacts):
    killed_at_any_call(privileged, releases, artifacts)


@pytest.mark.parametrize("path", ["direct", "privileged"])
def test_a_finished_install_is_on_disk_before_and_after_the_exchange(request, path, releases, artifacts):
    install = request.getfixturevalue(path)
    lines = flushed_before_and_after_the_exchange(install, releases[1], artifacts / f"{path}-sync.strace")
    (artifacts / f"{path}-sync.txt").write_text("\n".join(lines) + "\n")
