"""Start-up of nilo-ai against the local test site: time to the first site
page and peak memory of all the application's processes. Prints figures per
run and their median; no pass/fail.

Each run gets its own Xvfb, private session bus and HOME/XDG folders (so a
first start: empty WebKit caches, no saved window state), inside the same
private namespaces as the end-to-end tests (test CA trusted, private /tmp).
The site is the end-to-end tests' local https server on localhost:47443,
serving one small page. Times are measured from just before the process is
spawned:
  request     the site's server has read the request for "/"
  page start  the first script of the committed page runs (its Date.now(),
              read against the wall clock at spawn)
  load        the page's load event
Memory: every 50 ms, VmRSS and VmHWM of the application process and all its
descendants (WebKit's web and network processes and their helpers) are read
from /proc; "peak sum" is the largest simultaneous VmRSS total, "HWM sum" the
sum of each process's own peak (an upper bound that also catches spikes
between samples). Processes the program started that left its tree (a
double fork re-parents them to the session) are counted too, as "adopted".
Sampling stops `--settle` seconds after the load event. Like the tests, runs
switch WebKit's DMA-BUF renderer off unless `--dmabuf` is given, which keeps
it on (WEBKIT_DISABLE_DMABUF_RENDERER=0) in nilo-ai too; nilo-ai's own
choice on a machine without a GPU render node is the renderer off.

--peers measures, interleaved (A B C A B C ...), the same page in
  A  nilo-ai,
  B  a bare WebKitGTK window (bench/bare_window.c: WebKit's defaults, no
     interpreter, WebKit's sandbox on as in nilo-ai), the floor WebKit
     itself sets on this machine,
  C  Chromium's app window (--app, a fresh profile each run), when Debian's
     chromium is installed (bench/startup.sh --install-peers),
and prints per target the median and spread (min-max) of each figure and the
ratios of the medians. The DMA-BUF switch applies to A and B alike; Chromium
picks its own renderer. "PSS end" there is the sum of each process's
proportional set size at the end of sampling: shared pages (Chromium's
zygote-forked processes share much) counted once in all.

--sandbox measures, interleaved (A B A B ...), nilo-ai with the web content
in WebKit's sandbox (as it runs) and the same program with it switched off
through WebKit's own WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 (the program
has no switch), and prints the medians and their ratio. Its bubblewrap and
xdg-dbus-proxy processes count as kind "sandbox".

--trace adds a start-up trace seen from outside the program, on the
monotonic clock from spawn: the first top-level X window mapped (MapNotify on
the root window), the first web and network process (their start time in
/proc; Chromium's renderer and network service) and its GPU process, then the
request, page script and load event; per run and the median per step.

Run through bench/startup.sh; it uses the e2e build (fixed site port), so
never run it while end-to-end tests run.
"""
from __future__ import annotations

import argparse
import ctypes
import ctypes.util
import json
import os
import select
import shutil
import statistics
import subprocess
import sys
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parent
sys.path.insert(0, str(SOURCE / "tests" / "e2e"))

import session  # noqa: E402
from harness import procs  # noqa: E402
from harness.app import App, base_env, private_dirs, remove_single_instance_socket  # noqa: E402
from harness.bus import SessionBus  # noqa: E402
from harness.display import SCREEN, Display  # noqa: E402
from harness.webserver import Response, TestServer  # noqa: E402

SITE_PORT = 47443
SAMPLE_EVERY = 0.05
CHROMIUM = Path("/usr/bin/chromium")
CERTUTIL = "certutil"
# The application's first-start inner size; the peers open at the same size.
WINDOW_SIZE = (1280, 820)

# The first script of the page posts when it runs; the load event posts again.
PAGE = """<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Site home</title>
<script>
(() => {
  const post = (kind) => fetch('/report', { method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ kind: kind, at: Date.now() }), keepalive: true, cache: 'no-store' }).catch(() => {});
  post('start');
  addEventListener('load', () => post('load'));
})();
</script></head>
<body><h1>Site home</h1><p>A small page: the figures are the application's, not the site's.</p></body></html>
"""


def kind_of(comm: str, cmdline: Callable[[], list[str]] = lambda: []) -> str:
    """The kind of a descendant process, from its command name or, for
    Chromium's processes (all named after the browser), the --type it was
    given. `cmdline` is read only when the name does not tell."""
    if comm.startswith("WebKitWebProces"):
        return "web"
    if comm.startswith("WebKitNetworkPr"):
        return "network"
    if comm.startswith("WebKitGPUProces"):
        return "gpu"
    if comm in ("bwrap", "xdg-dbus-proxy"):
        return "sandbox"
    if comm.startswith("chrome_crashpad"):
        return "crashpad"
    if not comm.startswith("chrom"):
        return "other"
    args = cmdline()
    kind = next((a.split("=", 1)[1] for a in args if a.startswith("--type=")), "")
    if kind == "renderer":
        return "web"
    if kind == "utility":
        if any(a.startswith("--utility-sub-type=network.") for a in args):
            return "network"
        return "utility"
    if kind == "gpu-process":
        return "gpu"
    if kind == "zygote":
        return "zygote"
    if kind == "crashpad-handler":
        return "crashpad"
    return "other"


def _status(pid: int) -> dict[str, str] | None:
    try:
        text = Path(f"/proc/{pid}/status").read_text()
    except (FileNotFoundError, ProcessLookupError, PermissionError):
        return None
    fields = {}
    for line in text.splitlines():
        key, _, value = line.partition(":")
        fields[key] = value.strip()
    return fields


def _cmdline(pid: int) -> list[str]:
    """The arguments of `pid`, also of a process that rewrote its title into
    one blank-separated string (as Chromium's zygote-forked processes do)."""
    try:
        raw = Path(f"/proc/{pid}/cmdline").read_bytes().decode(errors="replace")
    except (FileNotFoundError, ProcessLookupError, PermissionError):
        return []
    return raw.replace("\0", " ").split()


def _stat_fields(pid: int) -> list[str] | None:
    """/proc/PID/stat after the command name: state, ppid, pgrp, session, ..."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except (FileNotFoundError, ProcessLookupError, PermissionError):
        return None
    return stat[stat.rindex(")") + 2:].split()


_TICKS = os.sysconf("SC_CLK_TCK")


def _started_monotonic(pid: int) -> float | None:
    """When `pid` was forked, on the monotonic clock (to 1/CLK_TCK s). The
    kernel keeps a process's start on the boot-time clock."""
    fields = _stat_fields(pid)
    if fields is None:
        return None
    ticks = int(fields[19])
    since_boot = time.clock_gettime(time.CLOCK_BOOTTIME) - time.monotonic()
    return ticks / _TICKS - since_boot


def _pss_kb(pid: int) -> int:
    try:
        text = Path(f"/proc/{pid}/smaps_rollup").read_text()
    except (FileNotFoundError, ProcessLookupError, PermissionError):
        return 0
    for line in text.splitlines():
        if line.startswith("Pss:"):
            return _kb(line.partition(":")[2])
    return 0


def _kb(value: str | None) -> int:
    return int(value.split()[0]) if value else 0


class MemorySampler(threading.Thread):
    """Samples the memory of a process and all its descendants until stopped.

    With `outside` (the session's own helpers: X server, bus), a process of
    the session's namespace that is neither a descendant of the root nor of
    one of those, nor in one of their login sessions, was left behind by the
    program (double-forked and re-parented to the session, as Chromium's crash
    handler is): it is counted too and listed in `adopted`. Services the bus
    starts re-parent the same way but keep the bus's session; they are the
    desktop's, not the program's, and are left out."""

    def __init__(self, root_pid: int, outside: tuple[int, ...] = ()):
        super().__init__(daemon=True, name="memory-sampler")
        self.root = root_pid
        self.outside = set(outside)
        self._outside_sessions = {int(f[3]) for f in map(_stat_fields, outside) if f}
        self.peak_sum_kb = 0
        self.peak_by_kind_kb: dict[str, int] = {}  # largest simultaneous VmRSS per kind
        self.hwm_kb: dict[int, tuple[str, int]] = {}  # pid -> (kind, last VmHWM seen)
        self.first_of_kind: dict[str, float] = {}  # kind -> earliest start (monotonic) among its processes
        self.adopted: dict[int, str] = {}  # pid -> command name of processes outside the root's tree
        self.samples = 0
        self._halt = threading.Event()
        self._me = os.getpid()

    def stop(self) -> None:
        self._halt.set()
        self.join(timeout=5)

    def _tree(self) -> list[tuple[int, dict[str, str], bool]]:
        """(pid, status, adopted) of every process counted."""
        parent: dict[int, int] = {}
        info: dict[int, dict[str, str]] = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            st = _status(int(entry))
            if st is None or st.get("State", "").startswith("Z"):
                continue
            pid = int(entry)
            parent[pid] = int(st.get("PPid", "0"))
            info[pid] = st
        out = []
        for pid, st in info.items():
            p = pid
            top = pid
            while p and p != self.root and p != self._me:
                top = p
                p = parent.get(p, 0)
            if p == self.root:
                out.append((pid, st, False))
            elif self.outside and p == self._me and pid != self._me and top not in self.outside:
                fields = _stat_fields(pid)
                if fields is not None and int(fields[3]) not in self._outside_sessions:
                    out.append((pid, st, True))
        return out

    def run(self) -> None:
        while not self._halt.is_set():
            total = 0
            by_kind: dict[str, int] = {}
            for pid, st, adopted in self._tree():
                if pid == self.root:
                    kind = "ui"
                else:
                    kind = kind_of(st.get("Name", ""), lambda pid=pid: _cmdline(pid))
                if adopted:
                    self.adopted[pid] = st.get("Name", "")
                rss = _kb(st.get("VmRSS"))
                total += rss
                by_kind[kind] = by_kind.get(kind, 0) + rss
                if pid not in self.hwm_kb or self.hwm_kb[pid][0] != kind:
                    started = _started_monotonic(pid)
                    if started is not None and started < self.first_of_kind.get(kind, float("inf")):
                        self.first_of_kind[kind] = started
                self.hwm_kb[pid] = (kind, _kb(st.get("VmHWM")))
            self.samples += 1
            if total > self.peak_sum_kb:
                self.peak_sum_kb = total
                self.peak_by_kind_kb = by_kind
            self._halt.wait(SAMPLE_EVERY)

    @property
    def hwm_sum_kb(self) -> int:
        return sum(h for _, h in self.hwm_kb.values())

    def pss_sum_kb(self) -> int:
        """The proportional set size of all counted processes, now."""
        return sum(_pss_kb(pid) for pid, _, _ in self._tree())

    def processes(self) -> dict[str, int]:
        counts: dict[str, int] = {}
        for kind, _ in self.hwm_kb.values():
            counts[kind] = counts.get(kind, 0) + 1
        return counts


# --- the first top-level window mapped, seen from the X server ---------------
class _XMapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("override_redirect", ctypes.c_int)]


class _XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xmap", _XMapEvent), ("pad", ctypes.c_long * 24)]


_MAP_NOTIFY = 19
_SUBSTRUCTURE_NOTIFY = 1 << 19


class MapWatcher(threading.Thread):
    """Notes when the first top-level window (not override-redirect: no menu
    or tooltip) is mapped on the display. There is no window manager, so the
    root window's MapNotify is the client's own map request taking effect."""

    def __init__(self, display: str):
        super().__init__(daemon=True, name="map-watcher")
        x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_XEvent)]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self._x = x
        self._dpy = x.XOpenDisplay(display.encode())
        if not self._dpy:
            raise RuntimeError(f"cannot open display {display}")
        # Selected before the program starts, so no map is missed.
        x.XSelectInput(self._dpy, x.XDefaultRootWindow(self._dpy), _SUBSTRUCTURE_NOTIFY)
        x.XSync(self._dpy, 0)
        self.mapped_at: float | None = None
        self._halt = threading.Event()

    def run(self) -> None:
        x, dpy = self._x, self._dpy
        fd = x.XConnectionNumber(dpy)
        ev = _XEvent()
        try:
            while not self._halt.is_set() and self.mapped_at is None:
                select.select([fd], [], [], 0.1)
                now = time.monotonic()
                while x.XPending(dpy):
                    x.XNextEvent(dpy, ctypes.byref(ev))
                    if ev.type == _MAP_NOTIFY and not ev.xmap.override_redirect and self.mapped_at is None:
                        self.mapped_at = now
        finally:
            x.XCloseDisplay(dpy)
            self._dpy = None

    def stop(self) -> None:
        self._halt.set()
        self.join(timeout=2)


# --- what is measured --------------------------------------------------------
@dataclass
class Target:
    """One program to start. `command` gives the command line of one run
    (its folder, the site); `prepare` readies that run's HOME before the
    spawn, outside the timing."""
    label: str
    command: Callable[[Path, TestServer], list[str]]
    webkit: bool = True  # the DMA-BUF switch applies
    prepare: Callable[[Path, dict[str, str]], None] | None = None
    note: str = ""
    env: dict[str, str] = field(default_factory=dict)  # added to the run's environment
    results: list[dict] = field(default_factory=list)
    failures: list[str] = field(default_factory=list)


def fixed(label: str, argv: list[str]) -> Target:
    return Target(label, lambda run_root, site: list(argv))


def bare_window_target(binary: Path, url: str = "/") -> Target:
    """The bare window with WebKit's sandbox on, as nilo-ai runs its web
    content, so both carry the sandbox's processes."""
    return Target("bare window", lambda run_root, site: [str(binary), "--sandbox", site.url(url), "Bare window"],
                  note=f"{binary} (C, WebKit's defaults, its sandbox on)")


def chromium_target(ca_cert: Path, logs: Path) -> Target:
    """Chromium's app window on a fresh profile. It trusts the test CA
    through its own NSS store (~/.pki/nssdb of the run's HOME), not the CA
    bundle; without certutil it is told to ignore certificate errors."""
    trust = "the test CA in its NSS store (~/.pki/nssdb, certutil)"
    template = None
    if shutil.which(CERTUTIL):
        template = logs / "chromium-nssdb"
        shutil.rmtree(template, ignore_errors=True)
        template.mkdir(parents=True)
        db = f"sql:{template}"
        for cmd in ([CERTUTIL, "-N", "-d", db, "--empty-password"],
                    [CERTUTIL, "-A", "-d", db, "-n", "nilo bench test CA", "-t", "C,,", "-i", str(ca_cert)]):
            proc = subprocess.run(cmd, capture_output=True, text=True)
            if proc.returncode != 0:
                raise RuntimeError(f"{' '.join(cmd)} failed: {proc.stderr.strip()}")
    else:
        trust = "--ignore-certificate-errors (no certutil: apt-get install libnss3-tools)"

    def prepare(run_root: Path, env: dict[str, str]) -> None:
        if template is not None:
            shutil.copytree(template, Path(env["HOME"]) / ".pki" / "nssdb")

    def command(run_root: Path, site: TestServer) -> list[str]:
        argv = [str(CHROMIUM), f"--app={site.url('/')}", f"--user-data-dir={run_root / 'chromium-profile'}",
                "--no-first-run", "--no-default-browser-check", "--password-store=basic",
                # The session is root in its namespace; Chromium refuses root without this.
                "--no-sandbox",
                "--ozone-platform=x11", f"--window-size={WINDOW_SIZE[0]},{WINDOW_SIZE[1]}"]
        if template is None:
            argv.append("--ignore-certificate-errors")
        return argv

    version = subprocess.run([str(CHROMIUM), "--version"], capture_output=True, text=True,
                             env={**base_env(), "HOME": str(logs)}).stdout.strip()
    return Target("chromium", command, webkit=False, prepare=prepare,
                  note=f"{version or CHROMIUM}; --app, fresh --user-data-dir, --no-sandbox (root); trusts {trust}")


def one_run(target: Target, n: int | str, site: TestServer, root: Path, logs: Path, settle: float,
            timeout: float, dmabuf: bool, trace: bool = False) -> dict:
    procs.kill_strays()
    remove_single_instance_socket()
    site.reset()
    site.route("/", Response(body=PAGE.encode()))
    name = target.label.replace(" ", "-")
    run_root = root / f"{name}-{n}"
    run_root.mkdir(parents=True, exist_ok=True)
    display = Display(logs / f"{name}-{n}-xvfb.log")
    bus = SessionBus(logs / f"{name}-{n}-dbus.log")
    env = {**base_env(), **private_dirs(run_root), **display.env, **bus.env}
    if not target.webkit:
        env.pop("WEBKIT_DISABLE_DMABUF_RENDERER", None)
    elif dmabuf:
        # "0" and not unset: nilo-ai turns the renderer off by itself on a
        # machine without a GPU render node, and keeps a value it is given.
        env["WEBKIT_DISABLE_DMABUF_RENDERER"] = "0"
    env.update(target.env)
    if target.prepare is not None:
        target.prepare(run_root, env)
    command = target.command(run_root, site)
    app = None
    sampler = None
    watcher = MapWatcher(display.name) if trace else None
    try:
        if watcher is not None:
            watcher.start()
        wall0 = time.time()
        mono0 = time.monotonic()
        app = App(Path(command[0]), command[1:], env, logs / f"{name}-{n}.log", cwd=run_root)
        sampler = MemorySampler(app.pid, outside=(display.proc.pid, bus.proc.pid))
        sampler.start()
        start = site.wait_report(kind="start", timeout=timeout, app=app)
        load = site.wait_report(kind="load", timeout=timeout, app=app)
        request = site.wait_request("/", timeout=1)
        time.sleep(settle)
        pss_kb = sampler.pss_sum_kb()
        sampler.stop()
        if not app.running():
            raise RuntimeError(f"{target.label} ended during the run; see {app.log_path}")
        result = {
            "request_ms": (request.at - mono0) * 1000,
            "start_ms": start["at"] - wall0 * 1000,
            "load_ms": load["at"] - wall0 * 1000,
            "peak_sum_mb": sampler.peak_sum_kb / 1024,
            "peak_by_kind_mb": {k: v / 1024 for k, v in sampler.peak_by_kind_kb.items()},
            "hwm_sum_mb": sampler.hwm_sum_kb / 1024,
            "pss_end_mb": pss_kb / 1024,
            "processes": sampler.processes(),
            "adopted": sorted(set(sampler.adopted.values())),
            "samples": sampler.samples,
        }
        if watcher is not None:
            watcher.stop()
            steps = {"window mapped": watcher.mapped_at}
            for kind, step in (("web", "web process"), ("network", "network process"), ("gpu", "GPU process")):
                steps[step] = sampler.first_of_kind.get(kind)
            result["trace_ms"] = {step: (at - mono0) * 1000 for step, at in steps.items() if at is not None}
            result["trace_ms"].update({"server request": result["request_ms"],
                                       "first page script": result["start_ms"],
                                       "load event": result["load_ms"]})
        return result
    finally:
        if watcher is not None and watcher.is_alive():
            watcher.stop()
        if sampler is not None and sampler.is_alive():
            sampler.stop()
        if app is not None:
            app.stop()
        bus.stop()
        display.stop()
        procs.kill_strays()


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    session.add_app_arguments(ap)
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--settle", type=float, default=3.0,
                    help="seconds to keep sampling memory after the load event")
    ap.add_argument("--timeout", type=float, default=60.0)
    ap.add_argument("--baseline", action="store_true",
                    help="also measure a bare WebKitGTK window (the tests' stand-in) on the same page")
    ap.add_argument("--dmabuf", action="store_true",
                    help="keep WebKit's DMA-BUF renderer (the tests switch it off, a desktop has it on)")
    ap.add_argument("--peers", action="store_true",
                    help="interleave nilo-ai, the bare window (--bare-window) and Chromium when installed")
    ap.add_argument("--bare-window", help="the bare WebKitGTK window bench/startup.sh builds for --peers")
    ap.add_argument("--sandbox", action="store_true",
                    help="interleave nilo-ai with its web content's sandbox on and off")
    ap.add_argument("--warmup", type=int, default=1,
                    help="--peers, --sandbox: rounds of all targets run first and not counted (cold file caches)")
    ap.add_argument("--trace", action="store_true",
                    help="time each start-up step from outside the program and print the median per step")
    ap.add_argument("--json", action="store_true", help="print the figures as JSON too")
    args = ap.parse_args()

    app_binary = session.executable(args.app)
    if app_binary is None:
        return 2
    bare = Path(args.bare_window).resolve() if args.bare_window else None
    if args.peers and (bare is None or not os.access(bare, os.X_OK)):
        print("--peers needs the bare window (--bare-window); run it through bench/startup.sh, which builds it",
              file=sys.stderr)
        return 2
    work = Path(args.work_dir).resolve()
    ca = session.enter(__file__, work, keep=(app_binary.parent, bare.parent if bare else None))
    logs = work / "bench-startup"
    logs.mkdir(parents=True, exist_ok=True)
    root = Path("/tmp/nilo-bench")  # the session's private /tmp

    site = TestServer("site", SITE_PORT, ca.server_cert, ca.server_key).start()
    try:
        if args.peers:
            results = peers(app_binary, bare, ca.ca_cert, args, site, root, logs)
        elif args.sandbox:
            results = sandbox_on_off(app_binary, args, site, root, logs)
        else:
            renderer = "on" if args.dmabuf else "off, as in the end-to-end tests"
            print(f"start-up, {args.runs} runs each, every run a first start (fresh HOME); "
                  f"site {site.origin} (one small page); DMA-BUF renderer {renderer}; logs in {logs}")
            nilo = fixed("nilo-ai", [str(app_binary)])
            series(nilo, args, site, root, logs)
            results = nilo.results
            traced = [nilo]
            if args.baseline:
                # The same page in a bare WebKitGTK window (Python + PyGObject, no
                # services, no bridge): what WebKit itself costs on this machine.
                standin = SOURCE / "tests" / "e2e" / "harness" / "standin.py"
                baseline = fixed("stand-in", ["/usr/bin/python3", str(standin), "--title", "Stand-in",
                                              "--size", "1280x820", "--url", site.url("/")])
                series(baseline, args, site, root, logs)
                traced.append(baseline)
            if args.trace:
                print_trace(traced)
    finally:
        site.stop()
        procs.stop_all()
        procs.kill_strays()
    if args.json:
        print(json.dumps(results, indent=1))
    return 0


COLUMNS = (f"{'request':>9} {'page start':>11} {'load':>9} {'peak sum':>10} "
           f"{'ui':>7} {'web':>7} {'network':>8} {'other':>7} {'HWM sum':>9}")


def row(r: dict) -> str:
    k = r["peak_by_kind_mb"]
    other = sum(v for kind, v in k.items() if kind not in ("ui", "web", "network"))
    return (f"{r['request_ms']:>6.0f} ms {r['start_ms']:>8.0f} ms {r['load_ms']:>6.0f} ms "
            f"{r['peak_sum_mb']:>7.1f} MB {k.get('ui', 0):>7.1f} {k.get('web', 0):>7.1f} "
            f"{k.get('network', 0):>8.1f} {other:>7.1f} {r['hwm_sum_mb']:>6.1f} MB")


def processes_text(r: dict) -> str:
    return " ".join(f"{kind}:{count}" for kind, count in sorted(r["processes"].items()))


def trace_text(r: dict) -> str:
    return " · ".join(f"{step} {ms:.0f}" for step, ms in sorted(r["trace_ms"].items(), key=lambda s: s[1]))


def series(target: Target, args, site: TestServer, root: Path, logs: Path) -> list[dict]:
    print(f"\n{target.label}")
    print(f"{'run':>3} {COLUMNS}  processes")
    for n in range(1, args.runs + 1):
        r = one_run(target, n, site, root, logs, args.settle, args.timeout, args.dmabuf, args.trace)
        target.results.append(r)
        print(f"{n:>3} {row(r)}  {processes_text(r)}", flush=True)
        if args.trace:
            print(f"    trace (ms after spawn): {trace_text(r)}", flush=True)
    results = target.results
    med = lambda key: statistics.median(r[key] for r in results)  # noqa: E731
    medk = lambda kind: statistics.median(r["peak_by_kind_mb"].get(kind, 0) for r in results)  # noqa: E731
    medo = statistics.median(sum(v for kind, v in r["peak_by_kind_mb"].items() if kind not in ("ui", "web", "network"))
                             for r in results)
    print(f"{'med':>3} {med('request_ms'):>6.0f} ms {med('start_ms'):>8.0f} ms {med('load_ms'):>6.0f} ms "
          f"{med('peak_sum_mb'):>7.1f} MB {medk('ui'):>7.1f} {medk('web'):>7.1f} {medk('network'):>8.1f} "
          f"{medo:>7.1f} {med('hwm_sum_mb'):>6.1f} MB")
    print("(ui/web/network/other: VmRSS of each kind at the moment of the peak sum, MB)")
    return results


# --- peers -------------------------------------------------------------------
NO_SANDBOX = "no sandbox"
SUMMARY = (("request_ms", "request", "ms"), ("start_ms", "page start", "ms"), ("load_ms", "load", "ms"),
           ("peak_sum_mb", "peak sum", "MB"), ("hwm_sum_mb", "HWM sum", "MB"), ("pss_end_mb", "PSS end", "MB"))


def peers(app_binary: Path, bare: Path, ca_cert: Path, args, site: TestServer, root: Path,
          logs: Path) -> dict[str, list[dict]]:
    targets = [Target("nilo-ai", lambda run_root, site: [str(app_binary)], note=str(app_binary)),
               bare_window_target(bare)]
    if os.access(CHROMIUM, os.X_OK):
        targets.append(chromium_target(ca_cert, logs))
        missing = ""
    else:
        missing = f"\nchromium: not installed ({CHROMIUM}); measuring nilo-ai and the bare window only " \
                  f"(bench/startup.sh --install-peers installs it)"
    webkit = " and ".join(t.label for t in targets if t.webkit)
    renderer = ("DMA-BUF on (--dmabuf)" if args.dmabuf
                else "DMA-BUF off (WEBKIT_DISABLE_DMABUF_RENDERER=1, as in the end-to-end tests)")
    print(f"start-up peers, interleaved, {args.runs} runs each after {args.warmup} warm-up round(s) not counted; "
          f"every run a first start (fresh HOME, own Xvfb {SCREEN[0]}x{SCREEN[1]} and bus); "
          f"site {site.origin} (one small page); logs in {logs}")
    print(f"renderer: {renderer} for {webkit}" + ("; chromium: its own choice" if len(targets) > 2 else "")
          + missing)
    for letter, t in zip("ABC", targets):
        print(f"  {letter} {t.label:<12} {t.note}")
    interleave(targets, args, site, root, logs)
    measured = [t for t in targets if t.results]
    print("\nkinds: ui = the program's own process (Chromium's browser process); web = WebKit web process or "
          "Chromium renderer;\n       network = WebKit network process or Chromium network service; other = the "
          "rest (Chromium: zygotes, GPU, utilities, crash handler; WebKit's sandbox: bubblewrap, xdg-dbus-proxy)")
    print("processes: every process seen in the run, short-lived ones too (Chromium's launcher script runs a few)")
    for t in measured:
        adopted = sorted({name for r in t.results for name in r["adopted"]})
        if adopted:
            print(f"{t.label}: outside its process tree (double-forked), counted: {', '.join(adopted)}")
    print("not counted: services the session bus starts on request (the accessibility bus), which a desktop "
          "already runs")
    return report(targets, measured, args)


def sandbox_on_off(app_binary: Path, args, site: TestServer, root: Path, logs: Path) -> dict[str, list[dict]]:
    """nilo-ai as it runs (web content in WebKit's sandbox) against the same
    program with WebKit's sandbox switched off by WebKit's own variable."""
    targets = [Target("nilo-ai", lambda run_root, site: [str(app_binary)], note=f"{app_binary}, as it runs"),
               Target(NO_SANDBOX, lambda run_root, site: [str(app_binary)],
                      env={"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1"},
                      note="the same, WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1")]
    renderer = ("DMA-BUF on (--dmabuf)" if args.dmabuf
                else "DMA-BUF off (WEBKIT_DISABLE_DMABUF_RENDERER=1, as in the end-to-end tests)")
    print(f"web content sandbox on and off, interleaved, {args.runs} runs each after {args.warmup} warm-up "
          f"round(s) not counted; every run a first start (fresh HOME, own Xvfb and bus); site {site.origin} "
          f"(one small page); renderer {renderer}; logs in {logs}")
    for letter, t in zip("AB", targets):
        print(f"  {letter} {t.label:<12} {t.note}")
    interleave(targets, args, site, root, logs)
    measured = [t for t in targets if t.results]
    print("\nkinds: other = the sandbox's bubblewrap and xdg-dbus-proxy processes (none without it)")
    return report(targets, measured, args)


def report(targets: list[Target], measured: list[Target], args) -> dict[str, list[dict]]:
    """The figures of an interleaved comparison, and each target's results."""
    print_summary(measured)
    print_ratios(measured)
    report_failures(targets, args)
    if args.trace:
        print_trace(measured)
    return {t.label: t.results for t in targets}


def report_failures(targets: list[Target], args) -> None:
    for t in targets:
        if t.failures:
            print(f"{t.label}: {len(t.failures)} of {args.runs} runs failed; first: {t.failures[0][:300]}")


def interleave(targets: list[Target], args, site: TestServer, root: Path, logs: Path) -> None:
    """Runs the targets in turn (A B C A B C ...), warm-up rounds first, and
    prints each run; the counted results land in each target's `results`."""
    print(f"\n{'run':>3} {'target':<12} {COLUMNS} {'PSS end':>9}  processes")
    rounds = [("w", True)] * args.warmup + [(n, False) for n in range(1, args.runs + 1)]
    for n, warmup in rounds:
        for t in targets:
            try:
                r = one_run(t, n if not warmup else "warmup", site, root, logs, args.settle, args.timeout,
                            args.dmabuf, args.trace)
            except (RuntimeError, TimeoutError, AssertionError) as e:
                if not warmup:
                    t.failures.append(str(e))
                print(f"{n:>3} {t.label:<12} failed: {str(e)[:300]}", flush=True)
                continue
            if not warmup:
                t.results.append(r)
            adopted = f" adopted: {','.join(r['adopted'])}" if r["adopted"] else ""
            print(f"{n:>3} {t.label:<12} {row(r)} {r['pss_end_mb']:>6.1f} MB  {processes_text(r)}{adopted}",
                  flush=True)
            if args.trace:
                print(f"{'':>3} {'':<12} trace (ms after spawn): {trace_text(r)}", flush=True)


def spread(values: list[float], unit: str, digits: int) -> str:
    return (f"{statistics.median(values):.{digits}f} ({min(values):.{digits}f}–{max(values):.{digits}f}) "
            f"{unit}")


def print_summary(targets: list[Target]) -> None:
    print(f"\nmedian (min–max) of {', '.join(f'{len(t.results)} {t.label}' for t in targets)} runs")
    print(f"{'target':<12} " + " ".join(f"{title:>22}" for _, title, _ in SUMMARY))
    for t in targets:
        cells = [spread([r[key] for r in t.results], unit, 0 if unit == "ms" else 1) for key, _, unit in SUMMARY]
        print(f"{t.label:<12} " + " ".join(f"{c:>22}" for c in cells))


def print_ratios(targets: list[Target]) -> None:
    by = {t.label: t for t in targets}
    pairs = [(a, b) for a, b in (("nilo-ai", "bare window"), ("nilo-ai", "chromium"), ("bare window", "chromium"),
                                 ("nilo-ai", NO_SANDBOX))
             if a in by and b in by]
    if not pairs:
        return
    print("\nratio of the medians")
    print(f"{'':<24} " + " ".join(f"{title:>10}" for _, title, _ in SUMMARY))
    for a, b in pairs:
        cells = []
        for key, _, _ in SUMMARY:
            ma = statistics.median(r[key] for r in by[a].results)
            mb = statistics.median(r[key] for r in by[b].results)
            cells.append(f"{ma / mb:.2f}" if mb > 0 else "–")
        print(f"{a + ' / ' + b:<24} " + " ".join(f"{c:>10}" for c in cells))


TRACE_STEPS = ("window mapped", "web process", "network process", "GPU process", "server request",
               "first page script", "load event")


def print_trace(targets: list[Target]) -> None:
    """The median of each step per target, ms after spawn (a step a run never
    showed, such as a GPU process WebKit does not start, is left out)."""
    print("\nstart-up trace, ms after spawn (monotonic clock; page script and load: the page's clock read "
          "against the wall clock at spawn); median (min–max)")
    print(f"{'step':<18} " + " ".join(f"{t.label:>20}" for t in targets))
    for step in TRACE_STEPS:
        cells = []
        for t in targets:
            values = [r["trace_ms"][step] for r in t.results if step in r.get("trace_ms", {})]
            cell = spread(values, "", 0).strip() if values else "–"
            if values and len(values) < len(t.results):
                cell += f" [{len(values)}/{len(t.results)}]"
            cells.append(cell)
        if any(c != "–" for c in cells):
            print(f"{step:<18} " + " ".join(f"{c:>20}" for c in cells))


if __name__ == "__main__":
    sys.exit(main())
