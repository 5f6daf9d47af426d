"""A microphone for the web view: a PulseAudio server of the test's own (in
its XDG_RUNTIME_DIR, found there by the application's GStreamer) with one
silent capture source, "Null Input"."""
from __future__ import annotations

import subprocess
import time
from pathlib import Path

from .wait import PATIENCE

PULSEAUDIO = Path("/usr/bin/pulseaudio")


def fake_microphone(desktop, timeout: float = PATIENCE):
    """Starts the server in the desktop session; returns it once the source is listed."""
    server = desktop.run_program(PULSEAUDIO, "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                                 "-n", "--load=module-native-protocol-unix",
                                 "--load=module-null-source source_name=test_microphone")
    # The server is the session user's: pactl asks it as that user (PulseAudio
    # refuses a client whose XDG_RUNTIME_DIR belongs to someone else).
    user = desktop.user
    as_user = {"user": user.uid, "group": user.gid, "extra_groups": []} if user is not None else {}
    deadline = time.monotonic() + timeout
    while True:
        listed = subprocess.run(["pactl", "list", "short", "sources"], env=desktop.env,
                                capture_output=True, text=True, **as_user)
        if "test_microphone" in listed.stdout:
            return server
        if time.monotonic() > deadline or not server.running():
            raise TimeoutError(f"no PulseAudio source within {timeout:.0f}s: {listed.stderr.strip()}")
        time.sleep(0.2)
