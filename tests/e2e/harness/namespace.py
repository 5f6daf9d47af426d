"""The private namespaces a test session runs in.

Neither WebKitGTK (GnuTLS through glib-networking) nor libcurl (OpenSSL) can be
told through the environment to trust an extra CA; both read the system bundle
/etc/ssl/certs/ca-certificates.crt. The session therefore re-executes itself
under `unshare` with
  - a private mount namespace, where a bundle made of the system bundle plus
    the test CA is bind-mounted over that file; nothing outside sees it;
  - an empty /tmp of its own (tmpfs), so the application's fixed
    single-instance socket never meets another instance on the machine;
  - a private PID namespace whose first process is the test session, so that
    when the session ends, however it ends, the kernel kills every process
    the tests started (Xvfb, dbus-daemon, the application, web processes);
  - a private network namespace with only its own loopback, so the fixed
    ports of the local servers never meet another session's (sessions can
    run side by side) and nothing a test starts can reach another network.
"""
from __future__ import annotations

import os
import signal
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path

SYSTEM_BUNDLE = Path("/etc/ssl/certs/ca-certificates.crt")
_MARK = "NILO_E2E_NAMESPACE"


def inside() -> bool:
    return os.environ.get(_MARK) == "1" and os.getpid() == 1


def reexec_command(python_argv: list[str]) -> list[str]:
    cmd = ["unshare", "--mount", "--propagation", "private",
           "--pid", "--fork", "--mount-proc", "--kill-child", "--net"]
    if os.geteuid() != 0:
        # An unprivileged user may still bind-mount inside a user namespace of
        # its own in which it is root.
        cmd.append("--map-root-user")
    return cmd + python_argv


def reexec(python_argv: list[str], cwd: str) -> None:
    """Replaces this process with the same session inside the namespaces."""
    env = dict(os.environ)
    env[_MARK] = "1"
    sys.stdout.flush()
    sys.stderr.flush()
    os.chdir(cwd)
    cmd = reexec_command(python_argv)
    os.execvpe(cmd[0], cmd, env)


def loopback_up() -> None:
    """A new network namespace starts with its loopback down."""
    if not inside():
        raise RuntimeError("refusing to change links outside the test session's private namespace")
    proc = subprocess.run(["ip", "link", "set", "lo", "up"], capture_output=True, text=True)
    if proc.returncode != 0:
        raise RuntimeError(f"bringing up the private loopback failed: {proc.stderr.strip()}")


def private_tmp(keep: tuple = ()) -> None:
    """Mounts an empty /tmp for the session: the application's fixed
    single-instance socket, X server sockets and every temporary file stay
    apart from other programs on the machine and vanish with the session.

    Folders in `keep` that lie under the old /tmp (a checkout or build made
    there) are bound back in at the same place, so the session still sees its
    own sources, binary and work folder."""
    if not inside():
        raise RuntimeError("refusing to mount outside the test session's private namespace")
    tmp = Path("/tmp")
    wanted = sorted({Path(p).resolve() for p in keep if p})
    wanted = [p for p in wanted if tmp in p.parents]
    # A folder inside another kept one comes along with it.
    roots = [p for p in wanted if not any(q in p.parents for q in wanted)]
    old_tmp = os.open(tmp, os.O_RDONLY | os.O_DIRECTORY)
    try:
        proc = subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777,nosuid,nodev", "nilo-e2e-tmp", "/tmp"],
                              capture_output=True, text=True)
        if proc.returncode != 0:
            raise RuntimeError(f"mounting a private /tmp failed: {proc.stderr.strip()}")
        for root in roots:
            source = f"/proc/{os.getpid()}/fd/{old_tmp}/{root.relative_to(tmp)}"
            root.mkdir(parents=True, exist_ok=True)
            proc = subprocess.run(["mount", "--no-canonicalize", "--bind", source, str(root)], capture_output=True, text=True)
            if proc.returncode != 0:
                raise RuntimeError(f"binding {root} back into the private /tmp failed: {proc.stderr.strip()}")
    finally:
        os.close(old_tmp)


def trust_test_ca(ca_cert: Path) -> None:
    """Mounts system bundle + test CA over the system bundle, in this namespace only."""
    if not inside():
        raise RuntimeError("refusing to mount outside the test session's private namespace")
    system = SYSTEM_BUNDLE.read_bytes()
    test = ca_cert.read_bytes()
    if test in system:
        return  # already mounted (a nested call)
    fd, bundle = tempfile.mkstemp(prefix="nilo-e2e-ca-bundle-", suffix=".crt")
    with os.fdopen(fd, "wb") as f:
        f.write(system.rstrip(b"\n") + b"\n" + test)
    os.chmod(bundle, 0o644)
    try:
        proc = subprocess.run(["mount", "--bind", bundle, str(SYSTEM_BUNDLE)],
                              capture_output=True, text=True)
    finally:
        os.unlink(bundle)  # the mount keeps the file's content alive
    if proc.returncode != 0:
        raise RuntimeError(f"mount --bind {bundle} {SYSTEM_BUNDLE} failed: {proc.stderr.strip()}")
    if test not in SYSTEM_BUNDLE.read_bytes():
        raise RuntimeError("the bind-mounted CA bundle does not show the test CA")


def act_as_init() -> None:
    """The session is PID 1 of its namespace: such a process ignores SIGTERM and
    SIGINT unless it handles them, so turn both into an interrupt that unwinds
    the session (fixtures tear down)."""
    def interrupt(signum, frame):
        raise KeyboardInterrupt(f"signal {signum}")
    signal.signal(signal.SIGTERM, interrupt)
    signal.signal(signal.SIGINT, interrupt)


@dataclass(frozen=True)
class User:
    """The ordinary account the application runs as."""
    name: str
    uid: int
    gid: int


ORDINARY_USER = "nilo-e2e"


def ordinary_user(name: str = ORDINARY_USER) -> User:
    """Adds an unprivileged account for the session: private copies of
    /etc/passwd and /etc/group with the account added are bind-mounted over
    the machine's, in this namespace only (the machine's files never change).
    Its uid is the first one from 20000 up that neither file uses."""
    if not inside():
        raise RuntimeError("refusing to mount outside the test session's private namespace")
    files = {"passwd": Path("/etc/passwd"), "group": Path("/etc/group")}
    text = {k: p.read_text() for k, p in files.items()}
    for line in text["passwd"].splitlines():
        if line.split(":", 1)[0] == name:
            fields = line.split(":")
            return User(name, int(fields[2]), int(fields[3]))  # already added (a nested call)
    used = {int(line.split(":")[2]) for k in files for line in text[k].splitlines()
            if line.count(":") >= 2 and line.split(":")[2].isdigit()}
    uid = next(n for n in range(20000, 60000) if n not in used)
    folder = Path(tempfile.mkdtemp(prefix="nilo-e2e-etc-"))
    os.chmod(folder, 0o755)
    added = {"passwd": f"{name}:x:{uid}:{uid}:Nilo e2e user:/nonexistent:/bin/sh\n",
             "group": f"{name}:x:{uid}:\n"}
    for key, system in files.items():
        copy = folder / key
        copy.write_text(text[key].rstrip("\n") + "\n" + added[key])
        os.chmod(copy, 0o644)
        proc = subprocess.run(["mount", "--bind", str(copy), str(system)], capture_output=True, text=True)
        if proc.returncode != 0:
            raise RuntimeError(f"mount --bind {copy} {system} failed: {proc.stderr.strip()}")
    return User(name, uid, uid)


def reach_for(user: User, path: Path) -> None:
    """Lets `user` pass through `path` and the folders above it that lie in
    the session's private /tmp (pytest makes its own 0700)."""
    if not inside():
        raise RuntimeError("refusing to change modes outside the test session's private namespace")
    tmp = Path("/tmp")
    for folder in [path, *path.parents]:
        if folder == tmp or tmp not in folder.parents:
            break
        mode = folder.stat().st_mode & 0o7777
        if mode & 0o011 != 0o011:
            os.chmod(folder, mode | 0o011)


def give_to(user: User, *paths: Path) -> None:
    """Makes `user` the owner of each path and of everything below it."""
    for root in paths:
        for folder, dirs, files in os.walk(root):
            os.chown(folder, user.uid, user.gid)
            for f in files:
                os.chown(Path(folder, f), user.uid, user.gid, follow_symlinks=False)
