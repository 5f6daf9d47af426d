"""Microphone and other permissions a page asks the web view for: the site's
first request gets a native prompt naming its host, the answer holds across a
restart, and other origins, cross-origin frames, location and clipboard
reading are refused without one. The microphone is a silent PulseAudio source
of the test's own."""
import json

import pytest

from harness.atspi import ATSPI_ENV
from harness.audio import fake_microphone
from harness.desktop import start, top_load
from harness.product import SITE_ORIGIN
from harness.wait import PATIENCE, observe

pytestmark = pytest.mark.needs_app

PROMPT_TITLE = "Microphone"
PROMPT_TEXT = "localhost wants to use your microphone."
# Asks for the microphone once loaded and reports how that went.
ASK_MICROPHONE = """<p>mic</p><script>
addEventListener('load', () => navigator.mediaDevices.getUserMedia({ audio: true }).then(
  (s) => e2eReport('media', { result: 'granted', audioTracks: s.getAudioTracks().length }),
  (e) => e2eReport('media', { result: e.name })));
</script>"""


def answers_file(desktop):
    return desktop.home / ".local/share/vid.uzarov.arodude/.media-permissions.json"


def no_prompt(desktop, app, seconds=1.0):
    """After the page's answer came without one: a prompt gets `seconds` to show all the same."""
    observe(seconds)
    # By title alone: xdotool matches any one of several conditions.
    assert app.running() and not desktop.display.windows(name=PROMPT_TITLE), "a permission prompt was shown"


def media_result(server, app, timeout=PATIENCE):
    return server.wait_report(None, kind="media", timeout=timeout, app=app)


def test_site_microphone_prompt_allow_and_remembered_after_a_restart(desktop, site, atspi):
    fake_microphone(desktop)
    site.page("/", ASK_MICROPHONE, title="Mic")
    app, window, _ = start(desktop, site, extra_env=ATSPI_ENV)
    texts = atspi.dialog_texts(app, PROMPT_TITLE)
    assert PROMPT_TEXT in texts, texts
    assert not [r for r in site.reports if r.get("kind") == "media"], "getUserMedia settled before the answer"
    atspi.press(app, PROMPT_TITLE, "Allow")
    report = media_result(site, app)
    assert (report["result"], report["audioTracks"]) == ("granted", 1), report
    assert json.loads(answers_file(desktop).read_text()) == {SITE_ORIGIN: {"microphone": "allow"}}

    app.stop()
    since = len(site.reports)
    app, window, _ = start(desktop, site)
    report = site.wait_report(None, kind="media", since=since, timeout=PATIENCE, app=app)
    assert (report["result"], report["audioTracks"]) == ("granted", 1), report
    no_prompt(desktop, app)


def test_deny_is_remembered_and_a_corrupt_answers_file_asks_again(desktop, site, atspi):
    fake_microphone(desktop)
    site.page("/", ASK_MICROPHONE, title="Mic")
    app, window, _ = start(desktop, site, extra_env=ATSPI_ENV)
    atspi.press(app, PROMPT_TITLE, "Deny")
    assert media_result(site, app)["result"] == "NotAllowedError"
    # Asked again in the same run: refused at once.
    since = len(site.reports)
    desktop.display.key(window, "ctrl+r")  # View > Reload
    site.wait_report(top_load, since=since, timeout=PATIENCE, app=app)
    assert site.wait_report(None, kind="media", since=since, app=app)["result"] == "NotAllowedError"
    no_prompt(desktop, app)
    app.stop()

    answers_file(desktop).write_text('{"' + SITE_ORIGIN + '": {"microphone": "al')
    app, window, _ = start(desktop, site)
    desktop.display.wait_window(name=PROMPT_TITLE, timeout=PATIENCE, owner=app)


def test_other_origins_frames_location_and_clipboard_are_refused_without_a_prompt(desktop, site, site_alt_port):
    fake_microphone(desktop)
    # The site's page holds a frame of another origin (the site's host on
    # another port) that asks for the microphone, asks for the location and
    # reads the clipboard itself, then, once the three answers have been
    # reported, goes on to that other origin's page.
    site_alt_port.page("/frame", ASK_MICROPHONE + """<script>
const report = window.e2eReport;  // tells the page holding the frame once its answer is reported
window.e2eReport = (kind, data) => report(kind, data).then(() => parent.postMessage(kind, '*'));
</script>""", title="Frame")
    site_alt_port.page("/top", ASK_MICROPHONE, title="Other")
    site.page("/", """<iframe src="%s"></iframe><script>
const geo = new Promise((done) => navigator.geolocation.getCurrentPosition(
  () => done(e2eReport('geo', { result: 'position' })), (e) => done(e2eReport('geo', { result: e.code }))));
const clipboard = navigator.clipboard.readText().then((t) => e2eReport('clipboard', { result: 'read' }),
                                                      (e) => e2eReport('clipboard', { result: e.name }));
const frame = new Promise((done) => addEventListener('message', (e) => { if (e.data === 'media') done(); }));
Promise.all([geo, clipboard, frame]).then(() => { location.href = %s; });
</script>""" % (site_alt_port.url("/frame"), json.dumps(site_alt_port.url("/top"))), title="Host")
    app, window, _ = start(desktop, site)
    frame = site_alt_port.wait_report(lambda r: r["href"].endswith("/frame"), kind="media", timeout=PATIENCE, app=app)
    assert frame["result"] == "NotAllowedError", frame
    assert site.wait_report(None, kind="geo", timeout=PATIENCE, app=app)["result"] == 1  # PERMISSION_DENIED
    assert site.wait_report(None, kind="clipboard", timeout=PATIENCE, app=app)["result"] != "read"
    top = site_alt_port.wait_report(lambda r: r["href"].endswith("/top"), kind="media", timeout=PATIENCE, app=app)
    assert top["result"] == "NotAllowedError", top
    no_prompt(desktop, app)
    assert not answers_file(desktop).exists()
