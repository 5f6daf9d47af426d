"""Restart after an update, seen from outside: the application runs from a
bundle layout, installs a newer version from the local update host and starts
it again with Restart Now. The new version's executable records its arguments:
they are this launch's arguments without its deep links, which were meant for
this run only (a one-time sign-in code must not reach the page again)."""
from __future__ import annotations

import pytest

# The update host, the bundle and the signed packages of the update tests.
from test_update import announce, bundle, package, update_host  # noqa: F401 (fixtures)

pytestmark = [pytest.mark.needs_app, pytest.mark.as_user]


def test_restart_leaves_out_the_launch_deep_links(desktop, site, update_host, bundle, tmp_path):
    data, sig = package(tmp_path, "0.3.0")
    announce(update_host, "v0.3.0", data, sig)
    # More deep links than one launch hands to the page: none of them may come back.
    links = ["vozoza://auth-callback?code=once", *(f"VOZOZA://auth-callback/{i}" for i in range(20))]
    app = desktop.run_program(bundle, "keep-me", *links, "vozozax://not-ours", "also-kept")
    dialog = desktop.display.wait_window(name="Update ready", timeout=90, owner=app)
    desktop.display.key(dialog, "Return")  # Restart Now, the default button
    assert app.wait_exit(timeout=30) == 0
    ran = (desktop.home / "new-version-ran").read_text().splitlines()
    assert ran[:2] == ["new version ran", str(bundle)], "the restart runs the program at its path"
    assert ran[2:] == ["keep-me vozozax://not-ours also-kept"]
