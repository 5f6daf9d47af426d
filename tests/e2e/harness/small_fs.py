"""A small file system over a folder of the test (its HOME), which a test
fills to the last byte and frees again: the application's saves then meet a
full disk.

The tmpfs is mounted inside the session's private mount namespace only; what
the folder held before is copied in, so the desktop session keeps its
configuration. tmpfs limits data pages only (no `nr_inodes` given): files can
still be created, and writing the first byte into one fails with ENOSPC.
"""
from __future__ import annotations

import errno
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

from .namespace import User, give_to, inside

FILLER = ".filler"


class SmallFilesystem:
    """A tmpfs of `size` (mount's notation, such as "384k") over `folder`, owned by `owner`."""

    def __init__(self, folder: Path, size: str, owner: User | None = None):
        if not inside():
            raise RuntimeError("refusing to mount outside the test session's private namespace")
        self.folder = folder
        self.filler = folder / FILLER
        stage = Path(tempfile.mkdtemp(prefix="nilo-e2e-small-fs-"))
        shutil.copytree(folder, stage / "copy", symlinks=True)
        options = f"size={size},mode=0700,nosuid,nodev"
        if owner is not None:
            options += f",uid={owner.uid},gid={owner.gid}"
        proc = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "nilo-e2e-small", str(folder)],
                              capture_output=True, text=True)
        if proc.returncode != 0:
            raise RuntimeError(f"mounting a {size} tmpfs over {folder} failed: {proc.stderr.strip()}")
        shutil.copytree(stage / "copy", folder, symlinks=True, dirs_exist_ok=True)
        shutil.rmtree(stage)
        if owner is not None:
            give_to(owner, folder)

    def free_bytes(self) -> int:
        st = os.statvfs(self.folder)
        return st.f_bavail * st.f_frsize

    def fill(self) -> int:
        """Writes to the filler file until the file system has no byte left
        (again, when something was freed since); returns how many bytes it added."""
        added = 0
        chunk = b"\0" * 65536
        with open(self.filler, "ab", buffering=0) as f:
            for size in (65536, 4096, 1):
                while True:
                    try:
                        added += f.write(chunk[:size])
                    except OSError as e:
                        if e.errno != errno.ENOSPC:
                            raise
                        break
        if self.free_bytes() != 0:
            raise RuntimeError(f"{self.folder} still has {self.free_bytes()} bytes free after filling it")
        return added

    def free(self) -> None:
        """Gives the space back."""
        self.filler.unlink(missing_ok=True)

    def unmount(self) -> None:
        # Lazily: a program of the test may still hold a file open in it.
        subprocess.run(["umount", "--lazy", str(self.folder)], capture_output=True)
