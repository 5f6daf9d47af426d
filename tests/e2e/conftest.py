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
from harness.app import App, base_env, private_dirs, remove_single_instance_socket
from harness.bus import SessionBus
from harness.display import Display
from harness.notifications import NotificationServer
from harness.opener import UrlRecorder
from harness.webserver import TestServer

HERE = Path(__file__).resolve().parent

# The test build's site origin, its update host and a second https origin.
SITE_PORT = 47443
UPDATE_PORT = 47444
OTHER_PORT = 47445
SITE_ALT_PORT = 47446  # the site's host on another port: another origin, same host
APP_TITLE = "Nilo AI"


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


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    rep = outcome.get_result()
    setattr(item, "rep_" + rep.when, rep)


def pytest_sessionfinish(session, exitstatus):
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


class Desktop:
    """One test's private desktop session: X server, session bus, HOME/XDG
    folders and the environment made of them. `launch()` starts the
    application in it; every run is stopped when the test ends."""

    def __init__(self, root: Path, artifacts: Path, app_binary: Path | None):
        self.root = root
        self.artifacts = artifacts
        self.app_binary = app_binary
        self.dirs = private_dirs(root)
        self.display = Display(artifacts / "xvfb.log")
        try:
            self.bus = SessionBus(artifacts / "dbus.log")
        except Exception:
            self.display.stop()
            raise
        self.env = {**base_env(), **self.dirs, **self.display.env, **self.bus.env}
        self.apps: list[App] = []

    @property
    def home(self) -> Path:
        return Path(self.dirs["HOME"])

    def launch(self, *args: str, extra_env: dict[str, str | None] | None = None) -> App:
        """Starts the application under test with `args`."""
        if self.app_binary is None:
            raise RuntimeError("the test is not marked needs_app, so it has no application to start")
        return self.run_program(self.app_binary, *args, extra_env=extra_env)

    def run_program(self, binary: Path, *args: str, extra_env: dict[str, str | None] | None = None) -> App:
        """Starts any program in this desktop session; it is stopped when the test ends.
        `extra_env` adds variables; a value of None removes one (for example
        WEBKIT_DISABLE_DMABUF_RENDERER, under which WebKitGTK reports no theme colour)."""
        n = len(self.apps) + 1
        env = {k: v for k, v in {**self.env, **(extra_env or {})}.items() if v is not None}
        app = App(Path(binary), list(args), env,
                  self.artifacts / f"run-{n}-{Path(binary).name}.log", cwd=self.home)
        self.apps.append(app)
        return app

    def main_window(self, app: App, timeout: float = 30) -> int:
        """The application's visible window titled "Nilo AI"."""
        return self.display.wait_window(name=APP_TITLE, pid=app.pid, timeout=timeout, owner=app)

    def screenshot(self, name: str) -> Path:
        return self.display.screenshot(self.artifacts / f"{name}.png")

    def close(self, failed: bool) -> None:
        try:
            if failed and any(a.running() for a in self.apps):
                try:
                    self.screenshot("at-failure")
                except Exception as e:  # the screenshot is a help, not a result
                    print(f"screenshot failed: {e}", file=sys.stderr)
        finally:
            for app in self.apps:
                app.stop()
            self.bus.stop()
            self.display.stop()


@pytest.fixture
def desktop(request, tmp_path, artifacts) -> Desktop:
    app_binary = request.getfixturevalue("app_binary") if "needs_app" in request.keywords else None
    procs.kill_strays()
    remove_single_instance_socket()
    d = Desktop(tmp_path, artifacts, app_binary)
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
    return UrlRecorder(Path(desktop.dirs["XDG_DATA_HOME"]), Path(desktop.dirs["XDG_CONFIG_HOME"]),
                       desktop.artifacts / "url-recorder")


@pytest.fixture
def notification_server(desktop) -> NotificationServer:
    """A fake org.freedesktop.Notifications server on the test's session bus."""
    server = NotificationServer(desktop.env, desktop.artifacts / "notifications")
    yield server
    server.stop()
