"""The window outlives its web process: when the process that renders the
page dies (here killed, as a crash or the system's out-of-memory killer
would), the page it showed comes back by itself with one "[load]" line; a
second death within 10 s shows the offline page instead of looping, and the
offline page brings the site back once it answers.
"""
from __future__ import annotations

import os
import signal
import time

import pytest

from harness import procs
from harness.desktop import start
from harness.webserver import is_offline_probe

pytestmark = pytest.mark.needs_app

CHAT = "/c/42"


def kill_web_processes(app) -> list[int]:
    """SIGKILL to every web process of the application (in WebKit's sandbox
    the process below bubblewrap, not bubblewrap); returns their pids."""
    victims = [p.pid for p in procs.web_processes(app.pid)]
    assert victims, f"no web process of the application: {procs.descendants(app.pid)}"
    for pid in victims:
        os.kill(pid, signal.SIGKILL)
    return victims


def load_lines(app) -> list[str]:
    return [l for l in app.stderr_lines if l.startswith("[load]")]


def test_killed_web_process_brings_the_page_back_then_offline_page_on_a_loop(desktop, site):
    site.page("/", "<script>location.replace('" + CHAT + "')</script>", title="Home")
    site.page(CHAT, "<h1>A chat</h1>", title="Chat")
    app, _, _ = start(desktop, site, until=lambda r: r.get("frame") == "top" and r["href"].endswith(CHAT))

    since = len(site.reports)
    killed_at = time.monotonic()
    kill_web_processes(app)
    back = site.wait_report(lambda r: r.get("frame") == "top" and r["href"].endswith(CHAT),
                            since=since, timeout=5, app=app)
    print(f"page back {time.monotonic() - killed_at:.2f} s after the web process was killed")
    line = app.wait_line(r"^\[load\] ", timeout=2)
    assert line == ("[load] the page's web process crashed; loading "
                    f"{site.url(CHAT)} again"), line
    time.sleep(1)
    assert load_lines(app) == [line]
    assert back["href"] == site.url(CHAT)

    # Again within 10 s: no reload loop, the offline page instead, which
    # checks the site and returns to it.
    requests_since = len(site.requests)
    reports_since = len(site.reports)
    kill_web_processes(app)
    app.wait_line(r"again within", timeout=5)
    assert load_lines(app)[1:] == [
        "[load] the page's web process crashed again within 10s; showing the offline page"]
    site.wait_request(is_offline_probe, since=requests_since, timeout=15, app=app)
    site.wait_report(lambda r: r.get("frame") == "top", since=reports_since, timeout=20, app=app)
    assert len(load_lines(app)) == 2
    assert app.running()
