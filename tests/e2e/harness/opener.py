"""A URL handler that records what it is asked to open.

It is installed in a test's private XDG folders as the default application
for http, https, mailto and tel links, so whatever the system's "open this
URL" path launches (GIO's default handler, xdg-open) ends up appended, one
URL per line, to a file the test reads.
"""
from __future__ import annotations

import time
from pathlib import Path

from .wait import PATIENCE, observe

SCHEMES = ("http", "https", "mailto", "tel")
DESKTOP_ID = "nilo-e2e-url-recorder.desktop"


class UrlRecorder:
    def __init__(self, data_home: Path, config_home: Path, folder: Path):
        folder.mkdir(parents=True, exist_ok=True)
        self.record_file = folder / "opened-urls.txt"
        self.record_file.write_text("")
        script = folder / "record-url"
        script.write_text("#!/bin/sh\n"
                          "# One line per URL the system asked us to open.\n"
                          f"for u in \"$@\"; do printf '%s\\n' \"$u\" >> '{self.record_file}'; done\n")
        script.chmod(0o755)
        apps = data_home / "applications"
        apps.mkdir(parents=True, exist_ok=True)
        mime = "".join(f"x-scheme-handler/{s};" for s in SCHEMES)
        (apps / DESKTOP_ID).write_text(
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=URL recorder (e2e)\n"
            f"Exec=\"{script}\" %u\n"
            "NoDisplay=true\n"
            "Terminal=false\n"
            f"MimeType={mime}\n")
        config_home.mkdir(parents=True, exist_ok=True)
        defaults = "".join(f"x-scheme-handler/{s}={DESKTOP_ID};\n" for s in SCHEMES)
        (config_home / "mimeapps.list").write_text(
            "[Default Applications]\n" + defaults + "\n[Added Associations]\n" + defaults)

    def opened(self) -> list[str]:
        return [l for l in self.record_file.read_text().splitlines() if l]

    def wait_opened(self, url: str | None = None, timeout: float = PATIENCE) -> list[str]:
        """Waits until `url` (or any URL) was opened; returns everything opened so far."""
        deadline = time.monotonic() + timeout
        while True:
            got = self.opened()
            if (url in got) if url is not None else got:
                return got
            if time.monotonic() > deadline:
                raise TimeoutError(f"waited {timeout:.0f}s for {url or 'any URL'} to be opened; opened: {got}")
            time.sleep(0.1)

    def assert_nothing_opened(self, wait: float = 2.0) -> None:
        """Gives a handler `wait` seconds to show up, then insists none did.
        Nothing announces that nothing will open: call it after the last event
        the test waits for, with `wait` the window left for a late handler."""
        observe(wait)
        got = self.opened()
        assert not got, f"expected nothing to be opened, got {got}"
