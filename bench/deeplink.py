"""Deep-link hand-over with the application running: time from `xdg-open` of
a sign-in link to the site page's "nilo-desktop-auth" event. Prints each run
and the median; no pass/fail.

Set-up as in the end-to-end tests (private namespaces, test CA, Xvfb, private
session bus and HOME/XDG folders, the local site on localhost:47443): the
build is installed with `cmake --install` under the private ~/.local, made the
handler of the vozoza scheme with `xdg-mime default`, and started once. Each
run then opens a new sign-in link with xdg-open, as a browser would, and
measures from just before xdg-open is spawned until the site's server has
read the page's report of the event. That span holds xdg-open's own handler
look-up (shell scripts), the second process's start and hand-over over the
single-instance socket, the main-thread handoff, the page's event and its
report over loopback. xdg-open's own exit time is printed beside it, and the
same span for the installed executable started with the link directly (what
a desktop that launches the entry itself, as GIO does, costs).

--baseline <nilo-ai of another e2e build> adds, interleaved with the direct
launches (the order alternating from run to run), the same direct launch of
that executable, handing over to the same running instance: an A/B of the
second launch's cost. Medians and quartiles are printed for every column.

Run through bench/deeplink.sh; it uses the e2e build (fixed site port).
"""
from __future__ import annotations

import argparse
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parent
sys.path.insert(0, str(SOURCE / "tests" / "e2e"))

import session  # noqa: E402
from harness import procs  # noqa: E402
from harness.app import App, base_env, private_dirs, remove_single_instance_socket  # noqa: E402
from harness.bus import SessionBus  # noqa: E402
from harness.display import Display  # noqa: E402
from harness.webserver import TestServer  # noqa: E402

SITE_PORT = 47443
APP_ID = "vid.uzarov.arodude"


def build_dir(app_binary: Path) -> Path:
    for folder in app_binary.parents:
        if (folder / "CMakeCache.txt").is_file():
            return folder
    raise SystemExit(f"{app_binary} does not lie in a CMake build folder")


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    session.add_app_arguments(ap, "where the test CA lives and the logs go")
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--baseline", help="nilo-ai of another e2e build: its direct launch interleaved with ours")
    args = ap.parse_args()

    app_binary = session.executable(args.app)
    if app_binary is None:
        return 2
    work = Path(args.work_dir).resolve()
    baseline = session.executable(args.baseline) if args.baseline else None
    if args.baseline and baseline is None:
        return 2
    ca = session.enter(__file__, work, keep=(SOURCE, app_binary.parent, baseline.parent if baseline else None))
    logs = work / "bench-deeplink"
    logs.mkdir(parents=True, exist_ok=True)
    root = Path("/tmp/nilo-bench-deeplink")

    site = TestServer("site", SITE_PORT, ca.server_cert, ca.server_key).start()
    display = Display(logs / "xvfb.log")
    bus = SessionBus(logs / "dbus.log")
    try:
        remove_single_instance_socket()
        site.reset()
        dirs = private_dirs(root)
        env = {**base_env(), **dirs, **display.env, **bus.env}
        prefix = Path(dirs["HOME"]) / ".local"
        subprocess.run(["cmake", "--install", str(build_dir(app_binary)), "--prefix", str(prefix)],
                       check=True, capture_output=True)
        subprocess.run(["xdg-mime", "default", f"{APP_ID}.desktop", "x-scheme-handler/vozoza"],
                       check=True, env={**os.environ, **env})
        app = App(prefix / "bin" / "nilo-ai", [], env, logs / "app.log", cwd=root)
        site.wait_report(kind="load", timeout=60, app=app)
        time.sleep(1.0)
        print(f"xdg-open of a sign-in link → the page's nilo-desktop-auth event, application running; "
              f"{args.runs} runs; logs in {logs}")
        print(f"{'run':>3} {'event':>9} {'xdg-open exit':>14} {'direct':>9}" + (f" {'baseline':>9}" if baseline else ""))
        spans, exits, directs, baselines = [], [], [], []

        def open_and_wait(n: int, how: str) -> tuple[float, float]:
            url = f"vozoza://auth-callback?code=bench-{how}-{n}&state={os.urandom(4).hex()}"
            programs = {"xdg": ["xdg-open"], "direct": [str(prefix / "bin" / "nilo-ai")], "baseline": [str(baseline)]}
            cmd = programs[how] + [url]
            seen = len(site.requests)
            t0 = time.monotonic()
            opener = subprocess.Popen(cmd, env={**os.environ, **env},
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            request = site.wait_request(lambda r: r.method == "POST" and r.path == "/report"
                                        and url.encode() in r.body, since=seen, timeout=30, app=app)
            opener.wait(timeout=30)
            ended = time.monotonic()
            time.sleep(0.5)
            return (request.at - t0) * 1000, (ended - t0) * 1000

        for n in range(1, args.runs + 1):
            span, ended = open_and_wait(n, "xdg")
            order = ["direct", "baseline"] if baseline else ["direct"]
            if n % 2 == 0:
                order.reverse()
            got = {how: open_and_wait(n, how)[0] for how in order}
            spans.append(span)
            exits.append(ended)
            directs.append(got["direct"])
            line = f"{n:>3} {span:>6.0f} ms {ended:>11.0f} ms {got['direct']:>6.0f} ms"
            if baseline:
                baselines.append(got["baseline"])
                line += f" {got['baseline']:>6.0f} ms"
            print(line, flush=True)

        def summary(values: list[float]) -> str:
            q1, med, q3 = statistics.quantiles(values, n=4) if len(values) > 1 else (values[0],) * 3
            return f"median {med:.0f} ms, quartiles {q1:.0f}–{q3:.0f} ms, range {min(values):.0f}–{max(values):.0f} ms"

        print(f"event (xdg-open):  {summary(spans)}")
        print(f"xdg-open exit:     {summary(exits)}")
        print(f"direct:            {summary(directs)}")
        if baseline:
            print(f"baseline direct:   {summary(baselines)}  ({baseline})")
            print(f"direct / baseline: {statistics.median(directs) / statistics.median(baselines):.2f} (medians)")
        print(f"load average: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
        print("event: xdg-open spawned → the page's report read by the site; direct: the same with the "
              "installed executable started with the link itself (no xdg-open)")
        app.stop()
    finally:
        site.stop()
        bus.stop()
        display.stop()
        procs.stop_all()
        procs.kill_strays()
    return 0


if __name__ == "__main__":
    sys.exit(main())
