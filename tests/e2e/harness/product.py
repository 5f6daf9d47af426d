"""What the tests know of the application under test: the names and
addresses of the build made with the e2e preset (CMakePresets.json), and the
product's own fixed values the tests check against. Kept here once, so a
changed setting is changed in one place."""
from __future__ import annotations

from pathlib import Path

# The product's name: the main window's title and the sender of notifications.
APP_NAME = "Nilo AI"
VERSION = "0.2.0"
# What the site's pages read as window.__NILO_DESKTOP__.
MARKER = {"platform": "macos", "version": VERSION}

# Fixed loopback ports: the test build's site origin, its update host, another
# https origin, and the site's host on another port (same host, another origin).
SITE_PORT = 47443
UPDATE_PORT = 47444
OTHER_PORT = 47445
SITE_ALT_PORT = 47446

SITE_ORIGIN = f"https://localhost:{SITE_PORT}"
SITE_URL = SITE_ORIGIN + "/"  # what the window opens
OTHER_ORIGIN = f"https://127.0.0.1:{OTHER_PORT}"
SITE_ALT_ORIGIN = f"https://localhost:{SITE_ALT_PORT}"

# The application's embedded pages.
ASSET_ORIGIN = "nilo://localhost"
OFFLINE_PAGE = ASSET_ORIGIN + "/offline.html"

# The single-instance socket the application listens on: "/tmp/", the bundle
# identifier with "." and "-" made "_", and "_si.sock".
SINGLE_INSTANCE_SOCKET = Path("/tmp/vid_uzarov_arodude_si.sock")
