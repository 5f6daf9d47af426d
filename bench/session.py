"""What every benchmark here starts with: the e2e build's nilo-ai and a work
folder as arguments, and the end-to-end tests' private session around the run
(PID, mount and network namespaces with their own loopback, a private /tmp,
the test CA trusted)."""
from __future__ import annotations

import argparse
import os
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parent
sys.path.insert(0, str(SOURCE / "tests" / "e2e"))

from harness import namespace, tlsca  # noqa: E402


def add_app_arguments(ap: argparse.ArgumentParser, work_help: str = "where the test CA lives and the run logs go"):
    ap.add_argument("--app", default=str(SOURCE / "build" / "e2e" / "src" / "app" / "nilo-ai"),
                    help="nilo-ai of a build made with the e2e preset")
    ap.add_argument("--work-dir", default=str(SOURCE / "build" / "e2e" / "tests" / "e2e" / "work"), help=work_help)


def executable(path: str) -> Path | None:
    """The resolved nilo-ai, or None (with the reason printed) when it cannot run."""
    binary = Path(path).resolve()
    if not os.access(binary, os.X_OK):
        print(f"{binary} is not an executable: cmake --preset e2e && cmake --build --preset e2e", file=sys.stderr)
        return None
    return binary


def enter(script: str, work: Path, keep: tuple[Path | None, ...] = ()):
    """Runs `script` again inside the private session unless already there,
    then sets the session up; returns the test CA. Folders of `keep` (and the
    work folder) that lie under /tmp stay visible in the private /tmp."""
    if not namespace.inside():
        namespace.reexec([sys.executable, str(Path(script).resolve()), *sys.argv[1:]], os.getcwd())
    namespace.act_as_init()
    namespace.loopback_up()
    work.mkdir(parents=True, exist_ok=True)
    namespace.private_tmp(keep=(work, *keep))
    ca = tlsca.ensure_test_ca(work)
    namespace.trust_test_ca(ca.ca_cert)
    return ca
