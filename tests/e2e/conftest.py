"""Fixtures of the end-to-end tests.

The session runs inside private mount and PID namespaces (see
harness/namespace.py): pytest re-executes itself there before any test runs.
Each test gets its own X server, D-Bus session and HOME/XDG folders; the local
https servers live for the session and are reset for every test.

Run through CTest (`ctest --preset e2e`) or by hand:
    /usr/bin/python3 -m pytest tests/e2e --app build/e2e/src/app/nilo-ai
"""
from __future__ import annotations

import os
import re
import sys
import warnings
from pathlib import Path

import pytest

from harness import namespace, procs, tlsca, trust
from harness.app import remove_single_instance_socket
from harness.atspi import AtSpi
from harness.desktop import X11, Desktop
from harness.namespace import give_to
from harness.notifications import NotificationServer
from harness.opener import UrlRecorder
from harness.product import OTHER_PORT, SITE_ALT_PORT, SITE_PORT
from harness.webserver import TestServer

HERE = Path(__file__).resolve().parent


def pytest_addoption(parser):
    g = parser.getgroup("nilo e2e")
    g.addoption("--app", default=os.environ.get("NILO_E2E_APP"),
                help="the nilo-ai executable of a build made with the e2e preset")
    g.addoption("--source-dir", default=str(HERE.parent.parent), help="the project's source folder")
    g.addoption("--work-dir", default=os.environ.get("NILO_E2E_WORK_DIR"),
                help="where the test CA and each test's artifacts (logs, screenshots) go")


def _work_dir(config) -> Path:
    value = config.getoption("--work-dir")
    # Not under /tmp: the session's /tmp is private and goes away with it.
    return Path(value).resolve() if value else HERE.parent.parent / "build" / "e2e" / "tests" / "e2e" / "work"


@pytest.hookimpl(tryfirst=True)
def pytest_configure(config):
    config.addinivalue_line("markers", "needs_app: the test drives the nilo-ai executable")
    config.addinivalue_line("markers", "as_user: the desktop session is an ordinary user's, who runs the application")
    if config.option.collectonly:
        # Listing the tests (CTest registers them from this list at configure
        # time) needs neither root nor the namespaces.
        return
    if not namespace.inside():
        # Output capture already holds the standard streams: hand them back first.
        capman = config.pluginmanager.getplugin("capturemanager")
        if capman is not None:
            capman.suspend_global_capture(in_=True)
        args = [sys.executable, "-m", "pytest", *config.invocation_params.args]
        namespace.reexec(args, str(config.invocation_params.dir))
    namespace.act_as_init()
    namespace.loopback_up()
    work = _work_dir(config)
    work.mkdir(parents=True, exist_ok=True)
    app = config.getoption("--app")
    namespace.private_tmp(keep=(config.getoption("--source-dir"), work,
                                Path(app).parent if app else None, config.invocation_params.dir))
    ca = tlsca.ensure_test_ca(work)
    namespace.trust_test_ca(ca.ca_cert)
    config._nilo_ca = ca
    config._nilo_work = work
    config._nilo_user = namespace.ordinary_user()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    rep = outcome.get_result()
    setattr(item, "rep_" + rep.when, rep)


def pytest_sessionfinish(session, exitstatus):
    if not namespace.inside():
        return  # only collected: nothing was started, and outside the namespace every process is someone else's
    procs.stop_all()
    procs.kill_strays()
    remove_single_instance_socket()


# --- session-wide -------------------------------------------------------------
@pytest.fixture(scope="session")
def test_ca(pytestconfig) -> tlsca.TestCA:
    return pytestconfig._nilo_ca


@pytest.fixture(scope="session")
def work_dir(pytestconfig) -> Path:
    return pytestconfig._nilo_work


@pytest.fixture(scope="session")
def source_dir(pytestconfig) -> Path:
    return Path(pytestconfig.getoption("--source-dir")).resolve()


@pytest.fixture(scope="session")
def app_binary(pytestconfig) -> Path:
    value = pytestconfig.getoption("--app")
    if not value:
        pytest.fail("no application given: pass --app <build/e2e/.../nilo-ai> or set NILO_E2E_APP")
    path = Path(value).resolve()
    if not os.access(path, os.X_OK):
        pytest.fail(f"{path} is not an executable; build it with the e2e preset first")
    return path


def _server(name, port, ca, host="localhost", bind=("127.0.0.1", "::1")):
    server = TestServer(name, port, ca.server_cert, ca.server_key, host=host, bind=bind).start()
    return server


@pytest.fixture(scope="session")
def site_server(test_ca):
    server = _server("site", SITE_PORT, test_ca)
    # Both TLS stacks must trust the test CA, or every page test would fail
    # for a reason that has nothing to do with the application.
    ok, detail = trust.curl_probe(server.url("/__trust-probe"))
    if not ok:
        server.stop()
        pytest.exit(f"curl (OpenSSL) does not trust the test CA inside the session: {detail}", returncode=3)
    ok, detail = trust.gnutls_probe(f"localhost:{server.port}", "/__trust-probe")
    if not ok:
        server.stop()
        pytest.exit(f"GIO/GnuTLS does not trust the test CA inside the session: {detail}", returncode=3)
    yield server
    server.stop()


@pytest.fixture(scope="session")
def other_server(test_ca):
    server = _server("other", OTHER_PORT, test_ca, host="127.0.0.1", bind=("127.0.0.1",))
    yield server
    server.stop()


@pytest.fixture(scope="session")
def site_alt_server(test_ca):
    server = _server("site-alt", SITE_ALT_PORT, test_ca)
    yield server
    server.stop()


# --- per test -------------------------------------------------------------------
@pytest.fixture
def site(site_server) -> TestServer:
    """The site of the test build (https://localhost:47443); "/" is a reporting page."""
    site_server.reset()
    yield site_server
    site_server.reset()


@pytest.fixture
def other_site(other_server) -> TestServer:
    """Another https origin (https://127.0.0.1:47445)."""
    other_server.reset()
    yield other_server
    other_server.reset()


@pytest.fixture
def site_alt_port(site_alt_server) -> TestServer:
    """The site's host on another port (https://localhost:47446): same host, another origin."""
    site_alt_server.reset()
    yield site_alt_server
    site_alt_server.reset()


@pytest.fixture
def artifacts(request, work_dir) -> Path:
    name = re.sub(r"[^A-Za-z0-9_.-]+", "_", request.node.nodeid.split("::", 1)[-1])
    folder = work_dir / "artifacts" / Path(request.node.fspath).stem / name
    if folder.exists():
        for f in sorted(folder.rglob("*"), reverse=True):
            f.unlink() if f.is_file() or f.is_symlink() else f.rmdir()
    folder.mkdir(parents=True, exist_ok=True)
    return folder


@pytest.fixture
def display_server() -> str:
    """The display server of the test's desktop: X11 unless a test
    parametrizes this name (`@pytest.mark.parametrize("display_server", BOTH)`)."""
    return X11


@pytest.fixture
def screen_scale() -> int:
    """The scale of the test's screen: 1 unless a test parametrizes this name."""
    return 1


@pytest.fixture
def desktop(request, tmp_path, artifacts, display_server, screen_scale) -> Desktop:
    app_binary = request.getfixturevalue("app_binary") if "needs_app" in request.keywords else None
    procs.kill_strays()
    remove_single_instance_socket()
    # AT-SPI tests run as root: root cannot reach an ordinary user's accessibility bus.
    as_user = "as_user" in request.keywords and "atspi" not in request.fixturenames
    user = request.config._nilo_user if as_user else None
    d = Desktop(tmp_path, artifacts, app_binary, display_server=display_server, scale=screen_scale, user=user)
    yield d
    rep = getattr(request.node, "rep_call", None)
    d.close(failed=bool(rep and rep.failed))
    strays = procs.kill_strays()
    remove_single_instance_socket()
    if strays:
        warnings.warn(f"processes left after the test were killed: {strays}")


@pytest.fixture
def url_recorder(desktop) -> UrlRecorder:
    """Makes a recorder the default handler of http, https, mailto and tel URLs."""
    recorder = UrlRecorder(Path(desktop.dirs["XDG_DATA_HOME"]), Path(desktop.dirs["XDG_CONFIG_HOME"]),
                           desktop.artifacts / "url-recorder")
    if desktop.user is not None:
        # The recorder runs as the session's user, who writes its record.
        give_to(desktop.user, recorder.record_file.parent)
    return recorder


@pytest.fixture
def notification_server(desktop) -> NotificationServer:
    """A fake org.freedesktop.Notifications server on the test's session bus."""
    server = NotificationServer(desktop.env, desktop.artifacts / "notifications")
    yield server
    server.stop()


@pytest.fixture
def atspi(desktop):
    """The AT-SPI helper of this test's session (see harness/atspi.py)."""
    helper = AtSpi(desktop.env, desktop.artifacts / "atspi.log")
    yield helper
    helper.stop()
