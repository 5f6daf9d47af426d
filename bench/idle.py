"""Idle cost of nilo-ai: with the site page shown and nothing happening, how
often its threads wake up and whether its memory grows. Prints figures; no
pass/fail.

Each run gets its own Xvfb, private session bus and HOME/XDG folders inside the
same private namespaces as the end-to-end tests (bench/startup.py's set-up), and
shows the end-to-end tests' local https site page (bench/startup.py's page).
After the page's load event:
  context switches  `--settle` seconds after the load event, the voluntary and
                    involuntary context switches of every thread of every
                    process of the application (UI, WebKit web and network
                    processes) are read from /proc/<pid>/task/<tid>/status, and
                    again `--seconds` later. Printed per process and per thread
                    (name from comm, thread id, and the system call the thread
                    waits in at the end, with its timeout where the call has
                    one), so a thread that wakes periodically shows. Threads
                    that ended within the window are named; their switches are
                    lost with them.
  memory            VmRSS of every process 10 s after the load event and
                    `--long` seconds after it, and the difference; then the
                    context switches from the window's start to that reading,
                    per process and per thread.
The same context-switch window and 10 s memory figures are taken for a bare
WebKitGTK window (a C program: a GTK window holding a web view, nothing else)
as the reference; with `--bare-long`, its `--long` figures too. Like the tests, runs switch WebKit's DMA-BUF renderer off
unless `--dmabuf` is given.

Run through bench/idle.sh; it uses the e2e build (fixed site port), so never
run it while end-to-end tests run.
"""
from __future__ import annotations

import argparse
import os
import sys
import time
from dataclasses import dataclass
from pathlib import Path

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parent
sys.path.insert(0, str(SOURCE / "tests" / "e2e"))
sys.path.insert(0, str(HERE))

import session  # noqa: E402
from harness import procs  # noqa: E402
from harness.app import App, base_env, private_dirs, remove_single_instance_socket  # noqa: E402
from harness.bus import SessionBus  # noqa: E402
from harness.display import Display  # noqa: E402
from harness.webserver import Response, TestServer  # noqa: E402
from startup import PAGE, SITE_PORT, kind_of  # noqa: E402

RSS_EARLY = 10.0  # seconds after the load event

# x86-64 system call numbers of the calls an idle thread blocks in, and which
# argument (0-based) holds its timeout: an int in milliseconds ("ms"), or a
# pointer to a timespec that is NULL when the call waits without one ("ptr").
WAIT_CALLS = {
    0: ("read", None), 7: ("poll", (2, "ms")), 23: ("select", (4, "ptr")), 35: ("nanosleep", None),
    43: ("accept", None), 45: ("recvfrom", None), 47: ("recvmsg", None), 61: ("wait4", None),
    202: ("futex", (3, "ptr")), 230: ("clock_nanosleep", None), 232: ("epoll_wait", (3, "ms")),
    270: ("pselect6", (4, "ptr")), 271: ("ppoll", (2, "ptr")), 281: ("epoll_pwait", (3, "ms")),
    288: ("accept4", None), 441: ("epoll_pwait2", (3, "ptr")),
}


@dataclass
class Thread:
    pid: int
    tid: int
    name: str
    switches: int
    wait: str = ""


def _read(path: str) -> str | None:
    try:
        return Path(path).read_text()
    except (FileNotFoundError, ProcessLookupError, PermissionError):
        return None


def _field(status: str, key: str) -> int:
    for line in status.splitlines():
        if line.startswith(key + ":"):
            return int(line.split()[1])
    return 0


def waiting_in(pid: int, tid: int) -> str:
    """The system call the thread is blocked in, with its timeout when it has one."""
    text = _read(f"/proc/{pid}/task/{tid}/syscall")
    if not text:
        return "?"
    parts = text.split()
    if parts[0] == "running":
        return "running"
    try:
        number, args = int(parts[0]), [int(a, 16) for a in parts[1:7]]
    except ValueError:
        return "?"
    if number not in WAIT_CALLS:
        return f"syscall {number}"
    name, timeout = WAIT_CALLS[number]
    if timeout is None:
        return name
    index, kind = timeout
    if kind == "ms":
        ms = args[index] - (1 << 32) if args[index] & 0x80000000 else args[index] & 0xFFFFFFFF
        return f"{name}, no timeout" if ms < 0 else f"{name}, {ms} ms"
    return f"{name}, timed" if args[index] else f"{name}, no timeout"


def threads_of(pid: int, with_wait: bool = False) -> dict[int, Thread]:
    out = {}
    try:
        tids = [int(t) for t in os.listdir(f"/proc/{pid}/task")]
    except (FileNotFoundError, ProcessLookupError):
        return out
    for tid in tids:
        status = _read(f"/proc/{pid}/task/{tid}/status")
        comm = _read(f"/proc/{pid}/task/{tid}/comm")
        if status is None or comm is None:
            continue
        switches = _field(status, "voluntary_ctxt_switches") + _field(status, "nonvoluntary_ctxt_switches")
        out[tid] = Thread(pid, tid, comm.strip(), switches, waiting_in(pid, tid) if with_wait else "")
    return out


def processes_of(app: App) -> list[tuple[str, int]]:
    """(kind, pid) of the application and everything in its process group."""
    found = [("ui", app.pid)]
    for p in procs.live_processes():
        if p.pgid == app.pid and p.pid != app.pid:
            comm = (_read(f"/proc/{p.pid}/comm") or "").strip()
            found.append((kind_of(comm), p.pid))
    return found


def snapshot(processes: list[tuple[str, int]], with_wait: bool = False) -> dict[int, dict[int, Thread]]:
    return {pid: threads_of(pid, with_wait) for _, pid in processes}


def rss_kb(pid: int) -> int:
    status = _read(f"/proc/{pid}/status")
    return _field(status, "VmRSS") if status else 0


def load_average() -> str:
    return " ".join((_read("/proc/loadavg") or "? ? ?").split()[:3])


def print_switches(title: str, processes: list[tuple[str, int]], before, after, seconds: float) -> None:
    print(f"  {title}")
    for kind, pid in processes:
        old, new = before.get(pid, {}), after.get(pid, {})
        if not new:
            print(f"    {kind:<8} pid {pid}: ended during the window")
            continue
        rows = [(t.switches - old.get(tid, Thread(pid, tid, t.name, 0)).switches, t, tid not in old)
                for tid, t in new.items()]
        ended = [t for tid, t in old.items() if tid not in new]
        total = sum(d for d, _, _ in rows)
        print(f"    {kind:<8} pid {pid:<6} total {total:>6}  ({total / seconds:.2f}/s, {len(new)} threads)")
        quiet = {}
        for d, t, fresh in sorted(rows, key=lambda r: (-r[0], r[1].name, r[1].tid)):
            if d == 0:
                quiet[t.name] = quiet.get(t.name, 0) + 1
                continue
            mark = "  (started in the window)" if fresh else ""
            print(f"      {d:>6}  {t.name}[{t.tid}]  waits in {t.wait}{mark}")
        if quiet:
            names = ", ".join(n if c == 1 else f"{n} x{c}" for n, c in sorted(quiet.items()))
            print(f"           0  {names}")
        for t in ended:
            print(f"           -  {t.name}[{t.tid}] ended in the window (its switches went with it)")


def print_rss(processes: list[tuple[str, int]], early: dict[int, int], late: dict[int, int] | None,
              long_s: float) -> None:
    if late is None:
        print(f"  RSS {RSS_EARLY:.0f} s after the load event")
        for kind, pid in processes:
            print(f"    {kind:<8} {early.get(pid, 0) / 1024:>8.1f} MB")
        print(f"    {'sum':<8} {sum(early.values()) / 1024:>8.1f} MB")
        return
    print(f"  RSS {'':<6} {f'at {RSS_EARLY:.0f} s':>11} {f'at {long_s:.0f} s':>11} {'change':>10}")
    for kind, pid in processes:
        a, b = early.get(pid, 0), late.get(pid, 0)
        print(f"    {kind:<8} {a / 1024:>8.1f} MB {b / 1024:>8.1f} MB {(b - a) / 1024:>+7.1f} MB")
    a, b = sum(early.values()), sum(late.values())
    print(f"    {'sum':<8} {a / 1024:>8.1f} MB {b / 1024:>8.1f} MB {(b - a) / 1024:>+7.1f} MB")


def one_run(label: str, command: list[str], site: TestServer, root: Path, logs: Path, args,
            long_s: float | None) -> None:
    procs.kill_strays()
    remove_single_instance_socket()
    site.reset()
    site.route("/", Response(body=PAGE.encode()))
    run_root = root / label
    run_root.mkdir(parents=True, exist_ok=True)
    display = Display(logs / f"{label}-xvfb.log")
    bus = SessionBus(logs / f"{label}-dbus.log")
    env = {**base_env(), **private_dirs(run_root), **display.env, **bus.env}
    if args.dmabuf:
        env.pop("WEBKIT_DISABLE_DMABUF_RENDERER", None)
    app = None

    def until(at: float) -> None:
        while (left := at - time.monotonic()) > 0:
            if not app.running():
                raise RuntimeError(f"{label} ended during the run; see {app.log_path}")
            time.sleep(min(left, 1.0))

    try:
        print(f"\n{label}", flush=True)
        app = App(Path(command[0]), command[1:], env, logs / f"{label}.log", cwd=run_root)
        started = time.monotonic()
        site.wait_report(kind="start", timeout=args.timeout, app=app)
        site.wait_report(kind="load", timeout=args.timeout, app=app)
        loaded = time.monotonic()
        print(f"  load event {loaded - started:.1f} s after the start", flush=True)

        window_start = loaded + args.settle
        window_end = window_start + args.seconds
        early_rss = None
        early_at = loaded + RSS_EARLY
        if early_at < window_start:
            until(early_at)
            early_processes = processes_of(app)
            early_rss = {pid: rss_kb(pid) for _, pid in early_processes}
        until(window_start)
        processes = processes_of(app)
        load_before = load_average()
        first = snapshot(processes)
        if early_rss is None:  # inside the window: reading /proc does not wake the application
            until(early_at)
            early_processes = processes_of(app)
            early_rss = {pid: rss_kb(pid) for _, pid in early_processes}
        until(window_end)
        processes = processes_of(app)
        second = snapshot(processes, with_wait=True)
        print_switches(f"context switches over {args.seconds:.0f} s idle, {args.settle:.0f} s after the load "
                       f"event (load average {load_before} before, {load_average()} after)",
                       processes, first, second, args.seconds)
        if long_s is None:
            print_rss(early_processes, early_rss, None, 0)
            return
        until(loaded + long_s)
        processes = processes_of(app)
        late_rss = {pid: rss_kb(pid) for _, pid in processes}
        known = {pid for _, pid in early_processes}
        print_rss(early_processes + [p for p in processes if p[1] not in known], early_rss, late_rss, long_s)
        third = snapshot(processes, with_wait=True)
        stretch = loaded + long_s - window_start
        print_switches(f"context switches from {args.settle:.0f} s to {long_s:.0f} s after the load event "
                       f"({stretch:.0f} s; load average {load_average()})",
                       processes, first, third, stretch)
    finally:
        if app is not None:
            app.stop()
        bus.stop()
        display.stop()
        procs.kill_strays()


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    session.add_app_arguments(ap)
    ap.add_argument("--bare", default=str(SOURCE / "build" / "bench" / "bare_window"),
                    help="the bare WebKitGTK window to measure as the reference (bench/idle.sh builds it)")
    ap.add_argument("--no-bare", action="store_true", help="skip the bare window")
    ap.add_argument("--bare-long", action="store_true",
                    help="keep the bare window to the --long reading too (the run then takes twice as long)")
    ap.add_argument("--seconds", type=float, default=30.0, help="length of the context-switch window")
    ap.add_argument("--settle", type=float, default=25.0,
                    help="seconds from the load event to the window (the default lies past the offline "
                         "watchdog's one-shot deadline, 20 s after the window opens)")
    ap.add_argument("--long", type=float, default=600.0,
                    help="seconds after the load event of the second memory reading")
    ap.add_argument("--timeout", type=float, default=60.0)
    ap.add_argument("--dmabuf", action="store_true",
                    help="keep WebKit's DMA-BUF renderer (the tests switch it off, a desktop has it on)")
    args = ap.parse_args()
    if args.long < max(RSS_EARLY, args.settle + args.seconds):
        ap.error(f"--long must be at least {max(RSS_EARLY, args.settle + args.seconds):.0f} s")

    app_binary = session.executable(args.app)
    if app_binary is None:
        return 2
    bare = None if args.no_bare else Path(args.bare).resolve()
    if bare is not None and not os.access(bare, os.X_OK):
        print(f"{bare} is not an executable: bench/bare_window.sh builds it (bench/idle.sh runs it)",
              file=sys.stderr)
        return 2
    work = Path(args.work_dir).resolve()
    ca = session.enter(__file__, work, keep=(app_binary.parent, bare.parent if bare else None))
    logs = work / "bench-idle"
    logs.mkdir(parents=True, exist_ok=True)
    root = Path("/tmp/nilo-bench")  # the session's private /tmp

    site = TestServer("site", SITE_PORT, ca.server_cert, ca.server_key).start()
    try:
        renderer = "on" if args.dmabuf else "off, as in the end-to-end tests"
        print(f"idle cost; site {site.origin} (one small page); DMA-BUF renderer {renderer}; "
              f"{os.cpu_count()} CPUs, load average {load_average()}; logs in {logs}")
        one_run("nilo-ai", [str(app_binary)], site, root, logs, args, args.long)
        if bare is not None:
            one_run("bare-window", [str(bare), site.url("/"), "Bare window"], site, root, logs, args,
                    args.long if args.bare_long else None)
    finally:
        site.stop()
        procs.stop_all()
        procs.kill_strays()
    return 0


if __name__ == "__main__":
    sys.exit(main())
