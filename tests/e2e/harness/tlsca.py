"""Test certificate authority and the server certificate the local sites use.

Made with the openssl command line once and kept in the work folder; a set
that is missing, incomplete or close to expiry is made again. Creation goes
through a temporary folder and a rename so that two sessions never see half
a set.
"""
from __future__ import annotations

import fcntl
import os
import shutil
import subprocess
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

# Every name the local servers answer for. preview.localhost is the preview
# origin of the test build.
SERVER_NAMES = ("DNS:localhost", "DNS:preview.localhost", "IP:127.0.0.1", "IP:::1")
_VALID_DAYS = 30
_RENEW_BEFORE_SECONDS = 2 * 24 * 3600


@dataclass(frozen=True)
class TestCA:
    folder: Path

    @property
    def ca_cert(self) -> Path:
        return self.folder / "ca.crt"

    @property
    def server_cert(self) -> Path:
        return self.folder / "server.crt"

    @property
    def server_key(self) -> Path:
        return self.folder / "server.key"


def _openssl(*args: str, cwd: Path) -> None:
    proc = subprocess.run(["openssl", *args], cwd=cwd, capture_output=True, text=True)
    if proc.returncode != 0:
        raise RuntimeError(f"openssl {' '.join(args)} failed: {proc.stderr.strip()}")


def _still_valid(ca: TestCA) -> bool:
    files = (ca.ca_cert, ca.server_cert, ca.server_key)
    if not all(f.is_file() and f.stat().st_size > 0 for f in files):
        return False
    # -checkend answers 0 when the certificate is still valid that many seconds from now.
    for cert in (ca.ca_cert, ca.server_cert):
        proc = subprocess.run(
            ["openssl", "x509", "-noout", "-checkend", str(_RENEW_BEFORE_SECONDS), "-in", str(cert)],
            capture_output=True,
        )
        if proc.returncode != 0:
            return False
    return True


def _make(folder: Path) -> None:
    _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", str(_VALID_DAYS),
             "-keyout", "ca.key", "-out", "ca.crt",
             "-subj", f"/CN=Nilo AI e2e test CA {int(time.time())}",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
    _openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
             "-subj", "/CN=localhost", cwd=folder)
    (folder / "server.ext").write_text(
        "basicConstraints=critical,CA:FALSE\n"
        "keyUsage=critical,digitalSignature,keyEncipherment\n"
        "extendedKeyUsage=serverAuth\n"
        f"subjectAltName={','.join(SERVER_NAMES)}\n"
    )
    _openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
             "-CAcreateserial", "-days", str(_VALID_DAYS - 1), "-extfile", "server.ext",
             "-out", "server.crt", cwd=folder)


def ensure_test_ca(work_dir: Path) -> TestCA:
    ca = TestCA(work_dir / "ca")
    work_dir.mkdir(parents=True, exist_ok=True)
    # Sessions start side by side (CTest runs tests in parallel): one makes the
    # CA while the others wait, so none replaces a CA another already uses.
    with open(work_dir / "ca.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if _still_valid(ca):
            return ca
        staging = Path(tempfile.mkdtemp(prefix="ca-", dir=work_dir))
        try:
            _make(staging)
            if ca.folder.exists():
                shutil.rmtree(ca.folder)
            os.rename(staging, ca.folder)
        finally:
            if staging.exists():
                shutil.rmtree(staging, ignore_errors=True)
    return ca
