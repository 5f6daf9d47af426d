"""An hour of use: nilo-ai on the local site with the everyday events coming
again and again, and whether its processes grow. Prints figures and the
target's verdict; it is a benchmark, not a test.

Set-up as in the end-to-end tests (private namespaces, test CA, Xvfb, private
session bus and HOME/XDG folders, the local site on localhost:47443, the
stand-in notification server on the session bus, an update host on the test
build's update port that answers 204: no newer version); the build runs from
a copy in a release bundle's layout, as the updater wants. The site's page
is a chat-like page that takes its orders from the site (a long poll, as a
chat site keeps a connection to its server). Events, each run to its end
before the next one starts, with their periods at --scale 1:

  stream        60 s  the page streams a reply, a word every 20 ms for
                      --stream-seconds (15 s), with paragraphs, code blocks,
                      a caret and auto-scroll; done at the page's report of
                      its end
  reload        30 s  Ctrl+R in the main window; done at the new page's load
  deeplink     120 s  the program started again with a sign-in link; done
                      when the page reported the "nilo-desktop-auth" event
                      with that link and the second launch has exited
  notification  60 s  the page creates a web Notification; done when the
                      stand-in notification server received it
  web-kill     600 s  SIGKILL to WebKit's web process; done when the
                      application said it loads the page again and the page
                      reported its load
  update-check 600 s  Check for Updates… from the menu bar (keyboard: F10,
                      then the item); done when the "You're up to date"
                      dialog came and was answered, and has gone

Measured after the first load and a quiet --settle, and again after the last
event and the same quiet settle (60 s): RSS (VmRSS) and PSS of the UI process and of
each WebKit process (web, network, GPU), and the open descriptors and threads
of the UI process; the growth against the target (UI RSS under 5 MB, no
descriptor, no thread; exit status 1 when missed), and where the UI
process's RSS moved (by mapping: heap, anonymous memory, shared memory, each
file). When descriptors or threads changed, what they are (descriptor targets
by kind, thread names) is compared between start and end. In between, every
sample period (60 s / scale, at least 5 s), one row goes to a CSV file (its
path is printed), so that a slope shows; the growth from the first sample
after one of every event to the end is printed too, which leaves out what
each event costs the first time only (code paged in, first-use caches and
buffers). `--events` runs some events alone: at a high --scale, what one
event costs.

Run through bench/soak.sh; it uses the e2e build (fixed ports), so never run
it while end-to-end tests run.
"""
from __future__ import annotations

import argparse
import csv
import json
import os
import shutil
import signal
import sys
import threading
import time
from collections import Counter
from pathlib import Path

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parent
sys.path.insert(0, str(SOURCE / "tests" / "e2e"))
sys.path.insert(0, str(HERE))

import session  # noqa: E402
from harness import procs  # noqa: E402
from harness.app import remove_single_instance_socket  # noqa: E402
from harness.bundle import BUNDLE, EXE, info_plist  # noqa: E402
from harness.desktop import Desktop, top_load  # noqa: E402
from harness.notifications import NotificationServer  # noqa: E402
from harness.product import SITE_PORT, UPDATE_PORT, VERSION  # noqa: E402
from harness.wait import PATIENCE, until  # noqa: E402
from harness.webserver import Request, Response, TestServer  # noqa: E402
from startup import kind_of  # noqa: E402
from stream import CHAT_STYLE  # noqa: E402

UP_TO_DATE_TITLE = "You're up to date"
CRASH_LINE = "[load] the page's web process crashed; loading "
TARGET_UI_RSS_MB = 5.0

# Event name -> period in seconds at --scale 1.
PERIODS = {"stream": 60.0, "reload": 30.0, "deeplink": 120.0, "notification": 60.0,
           "web-kill": 600.0, "update-check": 600.0}
SAMPLE_PERIOD = 60.0

# The page's own part: it asks the site for its next order (GET /soak/next,
# held open by the site until there is one or 20 s passed) and carries it out:
# a streamed reply, or a notification.
SOAK_SCRIPT = CHAT_STYLE + r"""
<script>
addEventListener('load', () => {
  const log = document.getElementById('log');
  const WORDS = ('the reply streams in word by word while the reader follows it and the page keeps the ' +
                 'newest line in view so every frame shows a little more text than the one before').split(' ');
  const word = (i) => WORDS[i % WORDS.length];
  const bottom = () => { log.scrollTop = log.scrollHeight; };

  function stream(order) {
    return new Promise((done) => {
      const ask = document.createElement('div');
      ask.className = 'msg user';
      ask.textContent = 'Question ' + order.id + ': tell me more.';
      const reply = document.createElement('div');
      reply.className = 'msg reply';
      let para = document.createElement('p'), code = null, words = 0;
      const caret = document.createElement('span');
      caret.className = 'caret';
      para.append(caret);
      reply.append(para);
      log.append(ask, reply);
      const t0 = performance.now();
      const timer = setInterval(() => {
        if (performance.now() - t0 >= order.seconds * 1000) {
          clearInterval(timer);
          caret.remove();
          e2eReport('stream-end', { id: order.id, words: words }).then(done);
          return;
        }
        if (words % 200 === 120) { code = document.createElement('pre'); reply.append(code); }
        if (code && words % 200 === 150) { code = null; para = document.createElement('p'); reply.append(para); }
        else if (!code && words % 60 === 0 && words > 0) { para = document.createElement('p'); reply.append(para); }
        if (code) code.append(word(words) + (words % 6 === 5 ? '\n' : ' '));
        else para.insertBefore(document.createTextNode(word(words) + ' '), null);
        (code || para).append(caret);
        words++;
        bottom();
      }, 20);
    });
  }

  async function notify(order) {
    const n = new Notification('Reply ready ' + order.id, { body: 'Your answer is ready.', tag: 'soak-' + order.id });
    await e2eReport('notified', { id: order.id, made: n instanceof Notification });
  }

  async function poll() {
    let after = 0;
    for (;;) {
      let order = null;
      try {
        const r = await fetch('/soak/next?after=' + after, { cache: 'no-store' });
        if (r.status === 200) order = await r.json();
      } catch (e) {
        await new Promise((r) => setTimeout(r, 1000));
      }
      if (!order) continue;
      after = order.id;
      if (order.kind === 'stream') await stream(order);
      else if (order.kind === 'notify') await notify(order);
    }
  }
  poll();
});
</script>
"""


class Orders:
    """Orders for the page. An order stays until the bench saw it carried out:
    a poll that the page left (a reload, a killed web process) may still take
    one and answer into a closed connection; the next page's poll, which
    starts after nothing, gets the same order again. A page asks for orders
    after the last one it took."""

    HOLD = 20.0

    def __init__(self):
        self._cond = threading.Condition()
        self._open: list[dict] = []
        self._next_id = 1

    def give(self, kind: str, **fields) -> int:
        with self._cond:
            order = {"id": self._next_id, "kind": kind, **fields}
            self._next_id += 1
            self._open.append(order)
            self._cond.notify_all()
            return order["id"]

    def done(self, order_id: int) -> None:
        with self._cond:
            self._open = [o for o in self._open if o["id"] != order_id]

    def handle(self, req: Request) -> Response:
        try:
            after = int(req.query.get("after", ["0"])[0])
        except ValueError:
            after = 0
        deadline = time.monotonic() + self.HOLD
        with self._cond:
            while True:
                order = next((o for o in self._open if o["id"] > after), None)
                if order is not None:
                    return Response(body=json.dumps(order).encode(), content_type="application/json")
                left = deadline - time.monotonic()
                if left <= 0:
                    return Response(status=204, content_type="text/plain")
                self._cond.wait(left)


# --- what is measured -------------------------------------------------------

def _read(path: str) -> str | None:
    try:
        return Path(path).read_text()
    except (FileNotFoundError, ProcessLookupError, PermissionError):
        return None


def _kb(text: str | None, key: str) -> int:
    for line in (text or "").splitlines():
        if line.startswith(key + ":"):
            return int(line.split()[1])
    return 0


def processes(app_pid: int) -> list[tuple[str, int]]:
    """(kind, pid) of the UI process and each WebKit process below it."""
    found = [("ui", app_pid)]
    for p in procs.descendants(app_pid):
        kind = kind_of(p.name)
        if kind in ("web", "network", "gpu"):
            found.append((kind, p.pid))
    return found


def fd_kinds(pid: int) -> Counter:
    """Open descriptors by what they point at (socket, pipe, eventfd, a file's folder...)."""
    kinds: Counter = Counter()
    try:
        names = os.listdir(f"/proc/{pid}/fd")
    except (FileNotFoundError, ProcessLookupError):
        return kinds
    for fd in names:
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith(("socket:", "pipe:")):
            kinds[target.split(":")[0]] += 1
        elif target.startswith("anon_inode:"):
            kinds[target] += 1
        else:
            kinds[target if target.startswith("/dev/") else str(Path(target).parent) + "/…"] += 1
    return kinds


def thread_names(pid: int) -> Counter:
    names: Counter = Counter()
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except (FileNotFoundError, ProcessLookupError):
        return names
    for tid in tids:
        comm = _read(f"/proc/{pid}/task/{tid}/comm")
        if comm is not None:
            names[comm.strip()] += 1
    return names


def rss_by_mapping(pid: int) -> Counter:
    """Resident kB by what is mapped: [heap], anonymous memory (thread arenas,
    big allocations, GPU/shm buffers) or each file."""
    out: Counter = Counter()
    name = "?"
    for line in (_read(f"/proc/{pid}/smaps") or "").splitlines():
        head = line.split(maxsplit=5)
        if len(head) >= 5 and "-" in head[0] and ":" not in head[0]:
            name = head[5] if len(head) > 5 else "anonymous"
            if name.startswith("/memfd:") or name.startswith("/dev/shm/"):
                name = name.split(" ")[0]
        elif line.startswith("Rss:"):
            out[name] += int(line.split()[1])
    return out


def measure(app_pid: int, pss: bool = True) -> dict:
    """RSS/PSS of every process (kB), descriptors and threads of the UI process."""
    rows = []
    for kind, pid in processes(app_pid):
        status = _read(f"/proc/{pid}/status")
        if status is None:
            continue
        rows.append({"kind": kind, "pid": pid, "rss": _kb(status, "VmRSS"),
                     "pss": _kb(_read(f"/proc/{pid}/smaps_rollup"), "Pss") if pss else 0})
    try:
        fds = len(os.listdir(f"/proc/{app_pid}/fd"))
        threads = len(os.listdir(f"/proc/{app_pid}/task"))
    except (FileNotFoundError, ProcessLookupError):
        fds = threads = 0
    return {"processes": rows, "fds": fds, "threads": threads, "fd_kinds": fd_kinds(app_pid),
            "thread_names": thread_names(app_pid), "mappings": rss_by_mapping(app_pid) if pss else Counter()}


def by_kind(m: dict, field: str) -> dict[str, int]:
    out: dict[str, int] = {}
    for p in m["processes"]:
        out[p["kind"]] = out.get(p["kind"], 0) + p[field]
    return out


# --- the run ----------------------------------------------------------------

class Soak:
    def __init__(self, desktop: Desktop, site: TestServer, update_host: TestServer,
                 notifications: NotificationServer, orders: Orders, args):
        self.desktop = desktop
        self.site = site
        self.update_host = update_host
        self.notifications = notifications
        self.orders = orders
        self.args = args
        self.app = None
        self.window = 0
        self.done: Counter = Counter()
        self.failures: list[str] = []
        self.spans: dict[str, list[float]] = {name: [] for name in PERIODS}
        self.late = 0.0
        self.deeplinks = 0
        self.samples: list[tuple[float, float, int, int]] = []  # seconds, UI RSS MB, descriptors, threads
        self.warm: tuple[float, float, int, int] | None = None  # the first sample after one of every event

    def wait_load(self, since: int, timeout: float = PATIENCE * 2) -> dict:
        return self.site.wait_report(top_load, since=since, timeout=timeout, app=self.app)

    def stream(self) -> None:
        since = len(self.site.reports)
        order = self.orders.give("stream", seconds=self.args.stream_seconds)
        try:
            self.site.wait_report(lambda r: r.get("id") == order, kind="stream-end", since=since,
                                  timeout=PATIENCE + self.args.stream_seconds, app=self.app)
        finally:
            self.orders.done(order)

    def reload(self) -> None:
        since = len(self.site.reports)
        self.desktop.display.key(self.window, "ctrl+r")
        self.wait_load(since)

    def deeplink(self) -> None:
        self.deeplinks += 1
        url = f"vozoza://auth-callback?code=soak-{self.deeplinks}&state={os.urandom(4).hex()}"

        def handed(r: dict) -> bool:
            return r.get("name") == "nilo-desktop-auth" and (r.get("detail") or {}).get("url") == url

        since = len(self.site.reports)
        second = self.desktop.run_program(self.app.binary, url)
        self.site.wait_report(handed, kind="event", since=since, timeout=PATIENCE, app=self.app)
        code = second.wait_exit(timeout=PATIENCE)
        second.stop()
        self.desktop.apps.remove(second)
        if code != 0:
            raise RuntimeError(f"the second launch exited {code}; see {second.log_path}")

    def notification(self) -> None:
        before = len(self.notifications.calls("Notify"))
        order = self.orders.give("notify")
        try:
            self.notifications.wait_call("Notify", match=lambda c: c.get("summary") == f"Reply ready {order}")
        finally:
            self.orders.done(order)
        after = len(self.notifications.calls("Notify"))
        if after != before + 1:
            raise RuntimeError(f"{after - before} Notify calls for one notification")

    def web_kill(self) -> None:
        victims = [p.pid for p in procs.web_processes(self.app.pid)]
        if not victims:
            raise RuntimeError(f"no web process: {procs.descendants(self.app.pid)}")
        since, mark = len(self.site.reports), len(self.app.stderr_lines)
        for pid in victims:
            os.kill(pid, signal.SIGKILL)
        line = self.app.wait_line(r"^\[load\] ", since=mark, timeout=PATIENCE)
        if not line.startswith(CRASH_LINE):
            raise RuntimeError(f"after the web process was killed: {line}")
        self.wait_load(since)

    def update_check(self) -> None:
        mark = len(self.app.stderr_lines)
        requests = len(self.update_host.requests)
        # F10 opens the menu bar's first menu, the application's, with no item
        # chosen; its second item is Check for Updates…. One xdotool call: the
        # focus request before another would close the menu again.
        self.desktop.display.key(self.window, "F10", "Down", "Down", "Return")
        line = self.app.wait_line(r"^\[updater\] (up to date|error)", since=mark, timeout=PATIENCE)
        if line != "[updater] up to date":
            raise RuntimeError(line)
        if len(self.update_host.requests) <= requests:
            raise RuntimeError("the update host was not asked")
        dialog = self.desktop.display.wait_window(name=UP_TO_DATE_TITLE, timeout=PATIENCE, owner=self.app)
        self.desktop.display.key(dialog, "Return")
        until(lambda: not self.desktop.display.windows(name=UP_TO_DATE_TITLE),
              what="the up-to-date dialog to go", owner=self.app)

    def run_event(self, name: str) -> None:
        started = time.monotonic()
        try:
            getattr(self, name.replace("-", "_"))()
        except (RuntimeError, TimeoutError, AssertionError) as e:
            self.failures.append(f"{name} #{self.done[name] + len(self.failed(name)) + 1} "
                                 f"at {started - self.t0:.0f} s: {str(e)[:400]}")
            print(f"  {started - self.t0:7.0f} s  {name} failed: {str(e)[:300]}", flush=True)
            if not self.app.running():
                raise
            return
        self.done[name] += 1
        self.spans[name].append(time.monotonic() - started)

    def failed(self, name: str) -> list[str]:
        return [f for f in self.failures if f.startswith(name + " ")]

    def quiet(self, seconds: float) -> None:
        end = time.monotonic() + seconds
        while (left := end - time.monotonic()) > 0:
            if not self.app.running():
                raise RuntimeError(f"the application ended; see {self.app.log_path}")
            time.sleep(min(left, 1.0))

    def sample(self, writer, out) -> None:
        m = measure(self.app.pid, pss=False)
        rss = by_kind(m, "rss")
        self.samples.append((time.monotonic() - self.t0, rss.get("ui", 0) / 1024, m["fds"], m["threads"]))
        if self.warm is None and all(self.done[n] for n in self.args.events):
            self.warm = self.samples[-1]
        writer.writerow([f"{time.monotonic() - self.t0:.0f}", *(f"{rss.get(k, 0) / 1024:.1f}" for k in
                                                               ("ui", "web", "network", "gpu")),
                         m["fds"], m["threads"], *(self.done[n] for n in PERIODS), len(self.failures)])
        out.flush()

    def run(self, csv_path: Path) -> tuple[dict, dict]:
        args = self.args
        self.app = self.desktop.launch()
        self.window = self.desktop.main_window(self.app, timeout=60)
        self.site.wait_report(top_load, timeout=60, app=self.app)
        self.app.wait_line(r"^\[updater\] (up to date|error)", timeout=60)  # the check at start
        self.quiet(args.settle)
        start = measure(self.app.pid)
        self.t0 = time.monotonic()
        length = args.minutes * 60
        due = {name: period / args.scale for name, period in PERIODS.items() if name in args.events}
        sample_every = max(SAMPLE_PERIOD / args.scale, 5.0)
        next_sample = 0.0
        with open(csv_path, "w", newline="") as out:
            writer = csv.writer(out)
            writer.writerow(["seconds", "ui_rss_mb", "web_rss_mb", "network_rss_mb", "gpu_rss_mb", "ui_fds",
                             "ui_threads", *PERIODS, "failures"])
            self.sample(writer, out)
            next_sample += sample_every
            while True:
                name = min(due, key=lambda n: due[n])
                at = min(due[name], next_sample)
                if at >= length:
                    break
                left = at - (time.monotonic() - self.t0)
                if left > 0:
                    self.quiet(left)
                else:
                    self.late = max(self.late, -left)
                if next_sample <= due[name]:
                    self.sample(writer, out)
                    next_sample = max(next_sample + sample_every, time.monotonic() - self.t0)
                    print(f"  {time.monotonic() - self.t0:7.0f} s  "
                          + ", ".join(f"{n} {c}" for n, c in self.done.items())
                          + (f"; {len(self.failures)} failed" if self.failures else ""), flush=True)
                    continue
                self.run_event(name)
                # An event that came late (after a failure's wait) is not made
                # up for: the next one keeps its period from now.
                due[name] = max(due[name] + PERIODS[name] / args.scale, time.monotonic() - self.t0)
            self.quiet(max(0.0, length - (time.monotonic() - self.t0)))
            self.quiet(args.settle)
            self.sample(writer, out)
        end = measure(self.app.pid)
        return start, end


def slope_per_hour(points: list[tuple[float, float]]) -> float | None:
    """Least-squares slope of (seconds, value), per hour; None for fewer than 3 points."""
    if len(points) < 3:
        return None
    n = len(points)
    mx, my = sum(x for x, _ in points) / n, sum(y for _, y in points) / n
    sxx = sum((x - mx) ** 2 for x, _ in points)
    return sum((x - mx) * (y - my) for x, y in points) / sxx * 3600 if sxx else None


def print_report(start: dict, end: dict, soak: Soak, args, csv_path: Path) -> bool:
    print(f"\nmemory after the first load + {args.settle:.0f} s quiet, and after the last event + "
          f"{args.settle:.0f} s quiet")
    print(f"  {'process':<10} {'pid':>7} {'RSS MB':>9} {'PSS MB':>9}   {'pid':>7} {'RSS MB':>9} {'PSS MB':>9}"
          f"   {'RSS +MB':>8}")
    kinds = list(dict.fromkeys([p["kind"] for p in start["processes"]] + [p["kind"] for p in end["processes"]]))
    for kind in kinds:
        a = [p for p in start["processes"] if p["kind"] == kind]
        b = [p for p in end["processes"] if p["kind"] == kind]
        for i in range(max(len(a), len(b))):
            pa, pb = (a[i] if i < len(a) else None), (b[i] if i < len(b) else None)
            left = f"{pa['pid']:>7} {pa['rss'] / 1024:>9.1f} {pa['pss'] / 1024:>9.1f}" if pa else f"{'–':>27}"
            right = f"{pb['pid']:>7} {pb['rss'] / 1024:>9.1f} {pb['pss'] / 1024:>9.1f}" if pb else f"{'–':>27}"
            grew = f"{(pb['rss'] - pa['rss']) / 1024:>+8.1f}" if pa and pb else ""
            print(f"  {kind:<10} {left}   {right}   {grew}")
    rss_a, rss_b = by_kind(start, "rss"), by_kind(end, "rss")
    print(f"  {'sum':<10} {'':>7} {sum(rss_a.values()) / 1024:>9.1f} {sum(by_kind(start, 'pss').values()) / 1024:>9.1f}"
          f"   {'':>7} {sum(rss_b.values()) / 1024:>9.1f} {sum(by_kind(end, 'pss').values()) / 1024:>9.1f}"
          f"   {(sum(rss_b.values()) - sum(rss_a.values())) / 1024:>+8.1f}")
    print(f"  UI process: descriptors {start['fds']} → {end['fds']}, threads {start['threads']} → {end['threads']}")

    ui_growth = (rss_b.get("ui", 0) - rss_a.get("ui", 0)) / 1024
    moved = {k: end["mappings"][k] - start["mappings"][k] for k in start["mappings"] | end["mappings"]}
    top = sorted((v, k) for k, v in moved.items() if abs(v) >= 256)
    if top:
        print("  UI RSS by mapping, largest changes: " + ", ".join(
            f"{Path(k).name if k.startswith('/') else k} {v / 1024:+.1f} MB"
            for v, k in sorted(top, key=lambda x: -abs(x[0]))[:6]))
    fd_growth, thread_growth = end["fds"] - start["fds"], end["threads"] - start["threads"]
    for what, field in (("descriptors", "fd_kinds"), ("threads", "thread_names")):
        diff = {k: end[field][k] - start[field][k] for k in start[field] | end[field]}
        if any(diff.values()):
            print(f"  {what} that changed: " + ", ".join(f"{k} {v:+d}" for k, v in sorted(diff.items()) if v))

    print(f"\nevents over {args.minutes:g} min (periods divided by {args.scale:g}); seconds each: median (max)")
    for name, period in PERIODS.items():
        if name not in args.events:
            continue
        spans = sorted(soak.spans[name])
        timing = f"{spans[len(spans) // 2]:6.2f} ({spans[-1]:6.2f})" if spans else ""
        print(f"  {name:<13} every {period / args.scale:6.1f} s  done {soak.done[name]:>4}  "
              f"failed {len(soak.failed(name)):>3}  {timing}")
    print(f"  latest start behind schedule: {soak.late:.1f} s; Notify calls received: "
          f"{len(soak.notifications.calls('Notify'))}; update-host requests: {len(soak.update_host.requests)}")
    for f in soak.failures:
        print(f"  failure: {f}")
    if soak.warm is not None and soak.samples:
        t, rss, fds, threads = soak.warm
        _, rss_end, fds_end, threads_end = soak.samples[-1]
        print(f"after one of every event (sample at {t:.0f} s) to the end: UI RSS {rss_end - rss:+.1f} MB, "
              f"descriptors {fds_end - fds:+d}, threads {threads_end - threads:+d} (first-use costs left out)")
    late_half = [x for x in soak.samples if x[0] >= soak.samples[-1][0] / 2] if soak.samples else []
    rss_slope = slope_per_hour([(t, rss) for t, rss, _, _ in late_half])
    if rss_slope is not None:
        print(f"UI RSS slope over the second half ({len(late_half)} samples): {rss_slope:+.1f} MB per hour of run; "
              f"descriptors {min(x[2] for x in late_half)}–{max(x[2] for x in late_half)}, "
              f"threads {min(x[3] for x in late_half)}–{max(x[3] for x in late_half)}")
    print(f"samples: {csv_path}")

    ok = ui_growth < TARGET_UI_RSS_MB and fd_growth <= 0 and thread_growth <= 0
    print(f"\ntarget (UI RSS growth under {TARGET_UI_RSS_MB:g} MB, no descriptor, no thread): "
          f"UI RSS {ui_growth:+.1f} MB, descriptors {fd_growth:+d}, threads {thread_growth:+d} → "
          f"{'met' if ok else 'missed'}" + (f"; {len(soak.failures)} events failed" if soak.failures else ""))
    return ok


def release_bundle(folder: Path, app_binary: Path) -> Path:
    """A copy of the build in a release bundle's layout (what the updater
    checks for); returns its executable."""
    macos = folder / BUNDLE / "Contents" / "MacOS"
    if macos.parent.exists():
        shutil.rmtree(macos.parent)
    macos.mkdir(parents=True)
    shutil.copy2(app_binary, macos / EXE)
    shutil.copy2(app_binary.parent / "libnilo-ai.so", macos)
    (macos.parent / "Info.plist").write_text(info_plist(VERSION))
    return macos / EXE


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                 epilog="A smoke run: --minutes 6 --scale 10 (every period a tenth).")
    session.add_app_arguments(ap, "where the test CA lives and the logs and samples go")
    ap.add_argument("--minutes", type=float, default=60.0, help="length of the run (default 60)")
    ap.add_argument("--scale", type=float, default=1.0,
                    help="divide every event's period (and the sample period) by this (default 1)")
    ap.add_argument("--stream-seconds", type=float, default=None,
                    help="length of each streamed reply (default 15 s, divided by --scale, at least 2 s)")
    ap.add_argument("--events", default=",".join(PERIODS),
                    help="the events to run, comma-separated (default all: %(default)s); one alone at a high "
                         "--scale shows what that event costs")
    # Some threads end by themselves 25-40 s after the page went quiet (WebKit's
    # VBlankMonitor, a library's idle worker): a shorter settle counts them at
    # the start and hides as many new ones at the end.
    ap.add_argument("--settle", type=float, default=60.0,
                    help="quiet seconds before the first and after the last measurement (default 60)")
    args = ap.parse_args()
    if args.scale <= 0 or args.minutes <= 0:
        ap.error("--minutes and --scale must be positive")
    args.events = [e for e in args.events.split(",") if e]
    if not args.events or any(e not in PERIODS for e in args.events):
        ap.error(f"--events takes some of {', '.join(PERIODS)}")
    if args.stream_seconds is None:
        args.stream_seconds = max(15.0 / args.scale, 2.0)

    app_binary = session.executable(args.app)
    if app_binary is None:
        return 2
    work = Path(args.work_dir).resolve()
    ca = session.enter(__file__, work, keep=(app_binary.parent,))
    logs = work / "bench-soak"
    logs.mkdir(parents=True, exist_ok=True)
    stamp = time.strftime("%Y%m%d-%H%M%S")
    csv_path = logs / f"soak-{stamp}.csv"

    procs.kill_strays()
    remove_single_instance_socket()
    site = TestServer("site", SITE_PORT, ca.server_cert, ca.server_key).start()
    update_host = TestServer("update-host", UPDATE_PORT, ca.server_cert, ca.server_key).start()
    orders = Orders()
    site.page("/", '<div id="log"></div><div id="composer">Message…</div>', title="Chat", head=SOAK_SCRIPT)
    site.route("/soak/next", orders.handle)
    for path in ("/mac/latest.json", "/preview/mac/latest.json"):
        update_host.route(path, Response(status=204, content_type="text/plain"))
    desktop = notifications = None
    ok = False
    try:
        root = Path("/tmp/nilo-bench-soak")  # the session's private /tmp
        desktop = Desktop(root, logs, release_bundle(root / "apps", app_binary))
        notifications = NotificationServer(desktop.env, logs / "notifications")
        print(f"soak: {args.minutes:g} min, periods divided by {args.scale:g}, streams of "
              f"{args.stream_seconds:g} s; {os.cpu_count()} CPUs, load average "
              f"{' '.join(f'{x:.2f}' for x in os.getloadavg())}; logs in {logs}", flush=True)
        soak = Soak(desktop, site, update_host, notifications, orders, args)
        start, end = soak.run(csv_path)
        desktop.screenshot(f"soak-{stamp}-end")
        ok = print_report(start, end, soak, args, csv_path)
        print(f"load average at the end {' '.join(f'{x:.2f}' for x in os.getloadavg())}; "
              f"the application's log: {soak.app.log_path}")
    finally:
        if notifications is not None:
            notifications.stop()
        if desktop is not None:
            desktop.close(failed=False)
        site.stop()
        update_host.stop()
        procs.stop_all()
        procs.kill_strays()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
