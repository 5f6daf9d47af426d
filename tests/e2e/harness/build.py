"""The build the tests run: its folder, and commands run to completion on it
(cmake --install, cpack)."""
from __future__ import annotations

import subprocess
from pathlib import Path


def build_dir(app_binary: Path) -> Path:
    """The CMake build folder that holds `app_binary`."""
    for folder in app_binary.parents:
        if (folder / "CMakeCache.txt").is_file():
            return folder
    raise AssertionError(f"{app_binary} does not lie in a CMake build folder")


def run(cmd, env=None, timeout=120) -> subprocess.CompletedProcess:
    """Runs `cmd` and asserts it succeeded; its output is in the failure."""
    proc = subprocess.run([str(c) for c in cmd], env=env, capture_output=True, text=True, timeout=timeout)
    assert proc.returncode == 0, f"{' '.join(map(str, cmd))} exited {proc.returncode}: {proc.stdout}{proc.stderr}"
    return proc
