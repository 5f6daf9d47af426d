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
between samples). Sampling stops `--settle` seconds after the load event. Like the tests, runs
switch WebKit's DMA-BUF renderer off unless `--dmabuf` is given.

Run through bench/startup.sh; it uses the e2e build (fixed site port), so
never run it while end-to-end tests run.
"""
from __future__ import annotations

import argparse
import json
import os
import statistics
import sys
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parent
sys.path.insert(0, str(SOURCE / "tests" / "e2e"))

from harness import namespace, procs, tlsca  # noqa: E402
from harness.app import App, base_env, private_dirs, remove_single_instance_socket  # noqa: E402
from harness.bus import SessionBus  # noqa: E402
from harness.display import Display  # noqa: E402
from harness.webserver import Response, TestServer  # noqa: E402

SITE_PORT = 47443
SAMPLE_EVERY = 0.05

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


def kind_of(comm: str) -> str:
    """The kind of a descendant process, from its command name."""
    if comm.startswith("WebKitWebProces"):
        return "web"
    if comm.startswith("WebKitNetworkPr"):
        return "network"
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


def _kb(value: str | None) -> int:
    return int(value.split()[0]) if value else 0


class MemorySampler(threading.Thread):
    """Samples the memory of a process and all its descendants until stopped."""

    def __init__(self, root_pid: int):
        super().__init__(daemon=True, name="memory-sampler")
        self.root = root_pid
        self.peak_sum_kb = 0
        self.peak_by_kind_kb: dict[str, int] = {}  # largest simultaneous VmRSS per kind
        self.hwm_kb: dict[int, tuple[str, int]] = {}  # pid -> (kind, last VmHWM seen)
        self.samples = 0
        self._halt = threading.Event()

    def stop(self) -> None:
        self._halt.set()
        self.join(timeout=5)

    def _tree(self) -> list[tuple[int, dict[str, str]]]:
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
            while p and p != self.root:
                p = parent.get(p, 0)
            if p == self.root:
                out.append((pid, st))
        return out

    def run(self) -> None:
        while not self._halt.is_set():
            total = 0
            by_kind: dict[str, int] = {}
            for pid, st in self._tree():
                kind = "ui" if pid == self.root else kind_of(st.get("Name", ""))
                rss = _kb(st.get("VmRSS"))
                total += rss
                by_kind[kind] = by_kind.get(kind, 0) + rss
                self.hwm_kb[pid] = (kind, _kb(st.get("VmHWM")))
            self.samples += 1
            if total > self.peak_sum_kb:
                self.peak_sum_kb = total
                self.peak_by_kind_kb = by_kind
            self._halt.wait(SAMPLE_EVERY)

    @property
    def hwm_sum_kb(self) -> int:
        return sum(h for _, h in self.hwm_kb.values())

    def processes(self) -> dict[str, int]:
        counts: dict[str, int] = {}
        for kind, _ in self.hwm_kb.values():
            counts[kind] = counts.get(kind, 0) + 1
        return counts


def one_run(label: str, n: int, command: list[str], site: TestServer, root: Path, logs: Path, settle: float,
            timeout: float, dmabuf: bool) -> dict:
    procs.kill_strays()
    remove_single_instance_socket()
    site.reset()
    site.route("/", Response(body=PAGE.encode()))
    run_root = root / f"{label}-{n}"
    run_root.mkdir(parents=True, exist_ok=True)
    display = Display(logs / f"{label}-{n}-xvfb.log")
    bus = SessionBus(logs / f"{label}-{n}-dbus.log")
    env = {**base_env(), **private_dirs(run_root), **display.env, **bus.env}
    if dmabuf:
        env.pop("WEBKIT_DISABLE_DMABUF_RENDERER", None)
    app = None
    sampler = None
    try:
        wall0 = time.time()
        mono0 = time.monotonic()
        app = App(Path(command[0]), command[1:], env, logs / f"{label}-{n}.log", cwd=run_root)
        sampler = MemorySampler(app.pid)
        sampler.start()
        start = site.wait_report(kind="start", timeout=timeout, app=app)
        load = site.wait_report(kind="load", timeout=timeout, app=app)
        request = site.wait_request("/", timeout=1)
        time.sleep(settle)
        sampler.stop()
        if not app.running():
            raise RuntimeError(f"{label} ended during the run; see {app.log_path}")
        return {
            "request_ms": (request.at - mono0) * 1000,
            "start_ms": start["at"] - wall0 * 1000,
            "load_ms": load["at"] - wall0 * 1000,
            "peak_sum_mb": sampler.peak_sum_kb / 1024,
            "peak_by_kind_mb": {k: v / 1024 for k, v in sampler.peak_by_kind_kb.items()},
            "hwm_sum_mb": sampler.hwm_sum_kb / 1024,
            "processes": sampler.processes(),
            "samples": sampler.samples,
        }
    finally:
        if sampler is not None and sampler.is_alive():
            sampler.stop()
        if app is not None:
            app.stop()
        bus.stop()
        display.stop()
        procs.kill_strays()


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--app", default=str(SOURCE / "build" / "e2e" / "src" / "app" / "nilo-ai"),
                    help="nilo-ai of a build made with the e2e preset")
    ap.add_argument("--work-dir", default=str(SOURCE / "build" / "e2e" / "tests" / "e2e" / "work"),
                    help="where the test CA lives and the run logs go")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--settle", type=float, default=3.0,
                    help="seconds to keep sampling memory after the load event")
    ap.add_argument("--timeout", type=float, default=60.0)
    ap.add_argument("--baseline", action="store_true",
                    help="also measure a bare WebKitGTK window (the tests' stand-in) on the same page")
    ap.add_argument("--dmabuf", action="store_true",
                    help="keep WebKit's DMA-BUF renderer (the tests switch it off, a desktop has it on)")
    ap.add_argument("--json", action="store_true", help="print the figures as JSON too")
    args = ap.parse_args()

    app_binary = Path(args.app).resolve()
    if not os.access(app_binary, os.X_OK):
        print(f"{app_binary} is not an executable: cmake --preset e2e && cmake --build --preset e2e",
              file=sys.stderr)
        return 2
    if not namespace.inside():
        namespace.reexec([sys.executable, str(Path(__file__).resolve()), *sys.argv[1:]], os.getcwd())
    namespace.act_as_init()
    namespace.loopback_up()
    namespace.private_tmp()
    work = Path(args.work_dir).resolve()
    ca = tlsca.ensure_test_ca(work)
    namespace.trust_test_ca(ca.ca_cert)
    logs = work / "bench-startup"
    logs.mkdir(parents=True, exist_ok=True)
    root = Path("/tmp/nilo-bench")  # the session's private /tmp

    site = TestServer("site", SITE_PORT, ca.server_cert, ca.server_key).start()
    try:
        renderer = "on" if args.dmabuf else "off, as in the end-to-end tests"
        print(f"start-up, {args.runs} runs each, every run a first start (fresh HOME); "
              f"site {site.origin} (one small page); DMA-BUF renderer {renderer}; logs in {logs}")
        results = series("nilo-ai", [str(app_binary)], args, site, root, logs)
        if args.baseline:
            # The same page in a bare WebKitGTK window (Python + PyGObject, no
            # services, no bridge): what WebKit itself costs on this machine.
            standin = SOURCE / "tests" / "e2e" / "harness" / "standin.py"
            series("stand-in", ["/usr/bin/python3", str(standin), "--title", "Stand-in", "--size", "1280x820",
                                "--url", site.url("/")], args, site, root, logs)
    finally:
        site.stop()
        procs.stop_all()
        procs.kill_strays()
    if args.json:
        print(json.dumps(results, indent=1))
    return 0


def series(label: str, command: list[str], args, site: TestServer, root: Path, logs: Path) -> list[dict]:
    print(f"\n{label}")
    print(f"{'run':>3} {'request':>9} {'page start':>11} {'load':>9} {'peak sum':>10} "
          f"{'ui':>7} {'web':>7} {'network':>8} {'other':>7} {'HWM sum':>9}  processes")
    results = []
    for n in range(1, args.runs + 1):
        r = one_run(label, n, command, site, root, logs, args.settle, args.timeout, args.dmabuf)
        results.append(r)
        k = r["peak_by_kind_mb"]
        procs_text = " ".join(f"{kind}:{count}" for kind, count in sorted(r["processes"].items()))
        print(f"{n:>3} {r['request_ms']:>6.0f} ms {r['start_ms']:>8.0f} ms {r['load_ms']:>6.0f} ms "
              f"{r['peak_sum_mb']:>7.1f} MB {k.get('ui', 0):>7.1f} {k.get('web', 0):>7.1f} "
              f"{k.get('network', 0):>8.1f} {k.get('other', 0):>7.1f} {r['hwm_sum_mb']:>6.1f} MB  {procs_text}",
              flush=True)
    med = lambda key: statistics.median(r[key] for r in results)  # noqa: E731
    medk = lambda kind: statistics.median(r["peak_by_kind_mb"].get(kind, 0) for r in results)  # noqa: E731
    print(f"{'med':>3} {med('request_ms'):>6.0f} ms {med('start_ms'):>8.0f} ms {med('load_ms'):>6.0f} ms "
          f"{med('peak_sum_mb'):>7.1f} MB {medk('ui'):>7.1f} {medk('web'):>7.1f} {medk('network'):>8.1f} "
          f"{medk('other'):>7.1f} {med('hwm_sum_mb'):>6.1f} MB")
    print("(ui/web/network/other: VmRSS of each kind at the moment of the peak sum, MB)")
    return results


if __name__ == "__main__":
    sys.exit(main())
