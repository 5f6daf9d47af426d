"""Local https servers that play the site (and other origins) for the tests.

A server answers the routes a test defines and records every request (method,
path, query, headers, body). Pages built with `page()` carry a small script
that reports what the page sees to POST /report on their own origin; the
server keeps those reports, and the tests wait for them.

TLS is done per connection in the handler thread, so a client that stalls in
its handshake never blocks the others.
"""
from __future__ import annotations

import html
import json
import socket
import ssl
import threading
import time
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from typing import Callable, Iterable
from urllib.parse import urlsplit, parse_qs

# Runs first in every reporting page. It reports once when the page has
# loaded and again for each desktop event the page receives. `window.e2eReport`
# lets a test page send reports of its own; `window.e2eReportsSent()` resolves
# once every report posted so far has reached the server.
REPORT_SCRIPT = r"""
(function () {
  'use strict';
  const pending = new Set();
  const post = (kind, data) => {
    const body = Object.assign({ kind: kind, href: location.href, at: Date.now() }, data || {});
    let text;
    try { text = JSON.stringify(body); } catch (e) { text = JSON.stringify({ kind: kind, href: location.href, unserializable: String(e) }); }
    const sent = fetch('/report', { method: 'POST', headers: { 'Content-Type': 'application/json' },
                                    body: text, keepalive: true, cache: 'no-store' }).catch(() => {});
    pending.add(sent);
    sent.then(() => pending.delete(sent));
    return sent;
  };
  window.e2eReportsSent = () => Promise.all(Array.from(pending));
  const attempt = (f) => { try { f(); return 'no error'; } catch (e) { return 'threw ' + e.name; } };
  const snapshot = (v) => { try { return v === undefined ? null : JSON.parse(JSON.stringify(v)); } catch (e) { return String(v); } };
  function markerProbe() {
    const r = { type: typeof window.__NILO_DESKTOP__, value: snapshot(window.__NILO_DESKTOP__) };
    const d = Object.getOwnPropertyDescriptor(window, '__NILO_DESKTOP__');
    r.own = !!d;
    if (!d) return r;
    const before = window.__NILO_DESKTOP__;
    r.descriptor = { writable: d.writable, enumerable: d.enumerable, configurable: d.configurable, accessor: !('value' in d) };
    r.frozen = Object.isFrozen(before);
    // Enumeration first: the attempts below may change a carelessly defined marker.
    r.inKeys = Object.keys(window).includes('__NILO_DESKTOP__');
    r.inForIn = (() => { for (const k in window) { if (k === '__NILO_DESKTOP__') return true; } return false; })();
    r.propertyIsEnumerable = Object.prototype.propertyIsEnumerable.call(window, '__NILO_DESKTOP__');
    r.assign = attempt(() => { window.__NILO_DESKTOP__ = { platform: 'changed', version: '9.9.9' }; });
    r.delete = attempt(() => { delete window.__NILO_DESKTOP__; });
    r.redefineValue = attempt(() => Object.defineProperty(window, '__NILO_DESKTOP__', { value: { platform: 'changed' } }));
    r.redefineGetter = attempt(() => Object.defineProperty(window, '__NILO_DESKTOP__', { get() { return { platform: 'changed' }; } }));
    r.redefineEnumerable = attempt(() => Object.defineProperty(window, '__NILO_DESKTOP__', { enumerable: true }));
    r.changeField = attempt(() => { window.__NILO_DESKTOP__.platform = 'changed'; });
    r.addField = attempt(() => { window.__NILO_DESKTOP__.extra = 1; });
    r.deleteField = attempt(() => { delete window.__NILO_DESKTOP__.version; });
    r.sameObject = window.__NILO_DESKTOP__ === before;
    r.after = snapshot(window.__NILO_DESKTOP__);
    return r;
  }
  const frame = window.top === window ? 'top' : 'sub';
  window.e2eReport = post;
  window.addEventListener('nilo-desktop-command', (e) => post('event', { name: e.type, frame: frame, detail: snapshot(e.detail), cmd: e.detail && e.detail.cmd !== undefined ? e.detail.cmd : (e.cmd !== undefined ? e.cmd : null) }));
  window.addEventListener('nilo-desktop-auth', (e) => post('event', { name: e.type, frame: frame, detail: snapshot(e.detail), authUrl: snapshot(window.__niloDesktopAuthUrl) }));
  const loaded = () => post('load', {
    frame: frame,
    userAgent: navigator.userAgent,
    marker: markerProbe(),
    cookie: document.cookie,
    innerWidth: window.innerWidth, innerHeight: window.innerHeight,
    title: document.title,
  });
  if (document.readyState === 'complete') loaded(); else window.addEventListener('load', loaded);
})();
"""


@dataclass
class Request:
    method: str
    path: str
    query: dict[str, list[str]]
    headers: dict[str, str]  # lower-case names
    body: bytes
    client: str
    at: float = field(default_factory=time.monotonic)

    def header(self, name: str, default: str | None = None) -> str | None:
        return self.headers.get(name.lower(), default)


@dataclass
class Response:
    status: int = 200
    body: bytes = b""
    content_type: str = "text/html; charset=utf-8"
    headers: list[tuple[str, str]] = field(default_factory=list)
    delay: float = 0.0  # seconds to wait before answering
    # Stop after this many body bytes and drop the connection (the headers
    # still announce the whole body): a transfer cut off half-way.
    cut_after: int | None = None


Handler = Callable[[Request], Response]


def _handler_class(server: "TestServer"):
    class _Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        server_version = "NiloE2E/1"
        sys_version = ""

        def log_message(self, fmt, *args):  # keep test output quiet
            pass

        def _handle(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            parts = urlsplit(self.path)
            req = Request(self.command, parts.path, parse_qs(parts.query, keep_blank_values=True),
                          {k.lower(): v for k, v in self.headers.items()}, body, self.client_address[0])
            resp = server._dispatch(req)
            if resp.delay:
                time.sleep(resp.delay)
            try:
                self.send_response(resp.status)
                self.send_header("Content-Type", resp.content_type)
                self.send_header("Content-Length", str(len(resp.body)))
                self.send_header("Cache-Control", "no-store")
                for k, v in resp.headers:
                    self.send_header(k, v)
                self.end_headers()
                if self.command != "HEAD" and resp.cut_after is not None:
                    self.wfile.write(resp.body[:resp.cut_after])
                    self.wfile.flush()
                    time.sleep(0.5)
                    self.close_connection = True
                    self.connection.shutdown(socket.SHUT_RDWR)
                elif self.command != "HEAD":
                    self.wfile.write(resp.body)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
                self.close_connection = True

        do_GET = do_POST = do_HEAD = do_PUT = do_DELETE = _handle

        def do_OPTIONS(self):
            self._handle()

    return _Handler


class _TLSServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    block_on_close = False

    def __init__(self, addr, handler, context: ssl.SSLContext, family: int):
        self.address_family = family
        self._context = context
        super().__init__(addr, handler, bind_and_activate=False)
        if family == socket.AF_INET6:
            self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        try:
            self.server_bind()
            self.server_activate()
        except Exception:
            self.server_close()
            raise

    def finish_request(self, request, client_address):
        request.settimeout(30)
        try:
            tls = self._context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return  # a client that gave up or rejected the certificate
        try:
            super().finish_request(tls, client_address)
        finally:
            try:
                tls.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        pass  # broken connections are the client's business


class TestServer:
    """An https server on one port, on 127.0.0.1 and (when the host has it) ::1."""

    __test__ = False  # not a pytest test class

    def __init__(self, name: str, port: int, certfile: Path, keyfile: Path, host: str = "localhost",
                 bind: Iterable[str] = ("127.0.0.1", "::1")):
        self.name = name
        self.port = port
        self.host = host
        self._context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._context.load_cert_chain(str(certfile), str(keyfile))
        self._bind = tuple(bind)
        self._servers: list[_TLSServer] = []
        self._threads: list[threading.Thread] = []
        self._cond = threading.Condition()
        self._routes: dict[str, Handler] = {}
        self.requests: list[Request] = []
        self.reports: list[dict] = []
        self.reset()

    # --- lifecycle -------------------------------------------------------
    def start(self) -> "TestServer":
        handler = _handler_class(self)
        for addr in self._bind:
            family = socket.AF_INET6 if ":" in addr else socket.AF_INET
            try:
                srv = _TLSServer((addr, self.port), handler, self._context, family)
            except OSError as e:
                if family == socket.AF_INET6:
                    continue  # no IPv6 loopback on this host
                raise RuntimeError(f"{self.name}: cannot listen on {addr}:{self.port}: {e}") from e
            if self.port == 0:
                self.port = srv.server_address[1]
            t = threading.Thread(target=srv.serve_forever, kwargs={"poll_interval": 0.1},
                                 name=f"{self.name}-{addr}", daemon=True)
            t.start()
            self._servers.append(srv)
            self._threads.append(t)
        return self

    def stop(self) -> None:
        for srv in self._servers:
            srv.shutdown()
            srv.server_close()
        self._servers.clear()
        self._threads.clear()

    # --- routes ----------------------------------------------------------
    @property
    def origin(self) -> str:
        return f"https://{self.host}:{self.port}"

    def url(self, path: str = "/") -> str:
        return self.origin + path

    def reset(self) -> None:
        """Forgets routes, requests and reports; "/" becomes a plain reporting page."""
        with self._cond:
            self._routes = {}
            self.requests = []
            self.reports = []
        self.page("/", "<h1>Site home</h1>", title="Site home")

    def route(self, path: str, handler: Handler | Response | str | bytes, **response_fields) -> None:
        """Serves `path` (query ignored). A str/bytes body becomes a Response with `response_fields`."""
        if isinstance(handler, (str, bytes)):
            body = handler.encode() if isinstance(handler, str) else handler
            fixed = Response(body=body, **response_fields)
            handler = lambda req, fixed=fixed: fixed  # noqa: E731
        elif isinstance(handler, Response):
            handler = lambda req, fixed=handler: fixed  # noqa: E731
        with self._cond:
            self._routes[path] = handler

    def page(self, path: str, body_html: str = "", *, title: str = "Test page", head: str = "",
             report: bool = True, headers: list[tuple[str, str]] | None = None) -> str:
        """Serves an HTML page at `path` that reports what it sees; returns its URL."""
        self.route(path, page_html(body_html, title=title, head=head, report=report),
                   headers=list(headers or []))
        return self.url(path)

    def _dispatch(self, req: Request) -> Response:
        with self._cond:
            self.requests.append(req)
            handler = self._routes.get(req.path)
            if req.method == "POST" and req.path == "/report":
                try:
                    report = json.loads(req.body or b"null")
                except ValueError:
                    report = {"kind": "bad-report", "raw": req.body.decode(errors="replace")}
                if isinstance(report, dict):
                    report["_headers"] = req.headers
                self.reports.append(report)
                handler = lambda r: Response(status=204, content_type="text/plain")  # noqa: E731
            self._cond.notify_all()
        if handler is None:
            return Response(status=404, body=b"not found", content_type="text/plain")
        return handler(req)

    # --- observation -----------------------------------------------------
    def wait_report(self, match: Callable[[dict], bool] | None = None, timeout: float = 30.0,
                    kind: str | None = "load", since: int = 0, app=None) -> dict:
        """The first report (from index `since` on) of `kind` for which `match` holds.
        With `app`, gives up as soon as that program has exited."""
        def find():
            for r in self.reports[since:]:
                if kind is not None and r.get("kind") != kind:
                    continue
                if match is None or match(r):
                    return r
            return None
        return self._wait(find, timeout, lambda: f"a {kind or 'any'} report on {self.name}; got {self._summary_reports()}", app)

    def wait_request(self, match: Callable[[Request], bool] | str, timeout: float = 30.0, since: int = 0,
                     app=None) -> Request:
        if isinstance(match, str):
            path = match
            match = lambda r: r.path == path and r.method in ("GET", "HEAD")  # noqa: E731

        def find():
            for r in self.requests[since:]:
                if match(r):
                    return r
            return None
        return self._wait(find, timeout, lambda: f"a matching request on {self.name}; got {self._summary_requests()}", app)

    def _wait(self, find, timeout: float, describe, app=None):
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                found = find()
                if found is not None:
                    return found
                if app is not None and not app.running():
                    raise AssertionError(f"{app.binary.name} exited ({app.proc.returncode}) while waiting for "
                                         f"{describe()}; its stderr ends: {app.stderr_lines[-15:]}")
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"waited {timeout:.0f}s for {describe()}")
                self._cond.wait(min(left, 0.5))

    def _summary_reports(self) -> str:
        # A report's own fields (a resize's viewport, say) tell why none matched.
        def fields(r):
            return (v for k, v in r.items() if k not in ("kind", "href", "frame") and not k.startswith("_"))
        return str([(r.get("kind"), r.get("href"), *fields(r)) for r in self.reports][-10:])

    def _summary_requests(self) -> str:
        return str([(r.method, r.path) for r in self.requests][-10:])


class OrderQueue:
    """Orders for a page that asks the site for its next one (GET /next, every
    200 ms): each `go` hands over one text (a URL, a word), in order; the empty
    text while none waits."""

    def __init__(self, site: "TestServer"):
        self.pending: list[str] = []
        site.route("/next", lambda req: Response(body=(self.pending.pop(0) if self.pending else "").encode(),
                                                  content_type="text/plain"))

    def go(self, what: str) -> None:
        self.pending.append(what)


def is_offline_probe(request: Request) -> bool:
    """The offline page's reachability check of its site: a no-CORS fetch
    (neither a navigation nor an image, which is no-CORS as well)."""
    return (request.method == "GET" and request.header("sec-fetch-mode") == "no-cors"
            and request.header("sec-fetch-dest") == "empty")


def go_on_after_load(url: str) -> str:
    """A reporting page's script that goes on to `url` once the page's load
    report has reached the server (so the test sees both pages' reports)."""
    return ("<script>addEventListener('load', () => "
            "e2eReportsSent().then(() => { location.href = %s; }));</script>" % json.dumps(url))


# A reporting page's script, at the end of its body: reports "painted" two
# animation frames after it ran, when the page has been laid out and drawn. A
# click made after that lands on what the page shows.
PAINTED = "<script>requestAnimationFrame(() => requestAnimationFrame(() => e2eReport('painted', {})));</script>"


def page_html(body_html: str, *, title: str = "Test page", head: str = "", report: bool = True) -> str:
    script = f"<script>{REPORT_SCRIPT}</script>" if report else ""
    return ("<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
            f"<title>{html.escape(title)}</title>{script}{head}</head>"
            f"<body>{body_html}</body></html>\n")
