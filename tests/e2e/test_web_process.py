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
from harness.wait import PATIENCE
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
    reload_line = f"[load] the page's web process crashed; loading {site.url(CHAT)} again"

    since = len(site.reports)
    killed_at = time.monotonic()
    kill_web_processes(app)
    back = site.wait_report(lambda r: r.get("frame") == "top" and r["href"].endswith(CHAT),
                            since=since, timeout=PATIENCE, app=app)
    print(f"page back {time.monotonic() - killed_at:.2f} s after the web process was killed")
    assert back["href"] == site.url(CHAT)
    # The line comes before the reload; a second one would be a reload loop,
    # which the check after the next deaths would show as well.
    assert load_lines(app) == [reload_line]

    # A death within 10 s of the one before: no reload loop, the offline page
    # instead, which checks the site and returns to it. The page came back
    # from the first death in its own time, more than 10 s later on a busy
    # machine; then this death is reloaded too, and the next one, as soon as
    # the reload is on its way, comes within 10 s.
    again = "[load] the page's web process crashed again within 10s; showing the offline page"
    requests_since = len(site.requests)
    reports_since = len(site.reports)
    mark = len(app.stderr_lines)
    kill_web_processes(app)
    lines = [reload_line, app.wait_line(r"^\[load\] ", since=mark, timeout=PATIENCE)]
    if lines[-1] == reload_line:
        # Killed once it asks for the page: a web process killed while it
        # starts takes WebKit's whole UI process down with it.
        site.wait_request(lambda r: r.path == CHAT and r.header("sec-fetch-mode") == "navigate",
                          since=requests_since, timeout=PATIENCE, app=app)
        requests_since = len(site.requests)
        mark = len(app.stderr_lines)
        kill_web_processes(app)
        lines.append(app.wait_line(r"^\[load\] ", since=mark, timeout=PATIENCE))
    assert lines[-1] == again, lines
    site.wait_request(is_offline_probe, since=requests_since, timeout=PATIENCE, app=app)
    site.wait_report(lambda r: r.get("frame") == "top", since=reports_since, timeout=PATIENCE, app=app)
    assert load_lines(app) == lines, "one line per death, and no more"
    assert app.running()
