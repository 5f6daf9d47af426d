"""A chat reply streaming in, and memory over a long conversation: nilo-ai
against a bare WebKitGTK window and Chromium's app window on the same page.
Prints figures; no pass/fail.

Each run gets its own Xvfb, private session bus and HOME/XDG folders inside
the end-to-end tests' private namespaces (bench/startup.py's set-up) and shows
a chat-like page of its own from the local https site:

stream  earlier messages, then a reply that grows by one word every 20 ms
        (setInterval) for `--seconds` (15 s: 750 words), with paragraphs and
        code blocks, auto-scroll to the bottom, a blinking caret and a
        translucent composer with a backdrop blur. Figures:
          CPU      user + system time of every process of the program (UI,
                   web, network, GPU, sandbox helpers) over the stream, read
                   from /proc when the page reports the stream's start and end
          frames/s the page's requestAnimationFrame callbacks per second
          words    words the page's timer appended within the stream's time
                   (all of them when its timers are on time)
          gap      the longest pause between two of the timer's callbacks
          peak     the largest simultaneous RSS sum during the stream
long    (--long) the same page fills in 2,000 messages (a user's and a reply,
        in turns), then replaces them by a new chat, as a chat site does.
        RSS of every process kind, and their sum, when the page is ready,
        after the 2,000 messages and after the new chat (each a few seconds
        after the step), and the PSS sum at the end.

Targets, interleaved round by round (A B C D E, A B C D E, ...) so that the
machine's load hits all alike: nilo-ai and the bare window (WebKit's sandbox
on in both) with the DMA-BUF renderer on and off (`--renderers`), and
Chromium (its own renderer choice, --no-sandbox as root). nilo-ai chooses
its renderer itself; the bare window runs WebKit's defaults. `--variant
'label:NAME=VALUE,...'` adds nilo-ai (or, with `--variant-of bare`, the bare
window) with extra environment: levers to try.

Run through bench/stream.sh; it uses the e2e build (fixed site port), so
never run it while end-to-end tests run.
"""
from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys
import time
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
from startup import (CHROMIUM, SITE_PORT, MemorySampler, Target, _cmdline, _stat_fields, bare_window_target,  # noqa: E402
                     chromium_target, kind_of)

_TICKS = os.sysconf("SC_CLK_TCK")

# The look of a chat site: a scrolling log of messages over a translucent composer.
CHAT_STYLE = """<style>
  html, body { margin: 0; height: 100%; font: 15px/1.55 sans-serif; background: #20232a; color: #e8e8ea; }
  #log { position: absolute; inset: 0 0 0 0; overflow-y: auto; padding: 16px 15% 140px; }
  .msg { margin: 0 0 18px; padding: 10px 14px; border-radius: 10px; }
  .user { background: #2f3440; margin-left: 30%; }
  .reply p { margin: 0 0 10px; }
  pre { background: #15171c; padding: 10px; border-radius: 6px; overflow-x: auto; font: 13px/1.4 monospace; }
  .caret { display: inline-block; width: 8px; height: 1.1em; vertical-align: text-bottom; background: #e8e8ea;
           animation: blink 1s steps(1) infinite; }
  @keyframes blink { 50% { opacity: 0; } }
  #composer { position: fixed; left: 15%; right: 15%; bottom: 20px; height: 90px; border-radius: 14px;
              background: rgba(60, 64, 76, 0.55); backdrop-filter: blur(14px); -webkit-backdrop-filter: blur(14px);
              box-shadow: 0 4px 24px rgba(0, 0, 0, 0.4); padding: 12px; color: #b0b3bb; }
</style>"""

PAGE = """<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Chat</title>
<meta name="theme-color" content="#20232a">
""" + CHAT_STYLE + """</head>
<body><div id="log"></div><div id="composer">Message…</div>
<script>
(() => {
  const MODE = "%MODE%", SECONDS = %SECONDS%, MESSAGES = %MESSAGES%;
  const post = (kind, extra) => fetch('/report', { method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(Object.assign({ kind: kind, at: Date.now() }, extra || {})), keepalive: true,
      cache: 'no-store' }).catch(() => {});
  const log = document.getElementById('log');
  const WORDS = ('the reply streams in word by word while the reader follows it and the page keeps the ' +
                 'newest line in view so every frame shows a little more text than the one before').split(' ');
  const word = (i) => WORDS[i % WORDS.length];
  const sentence = (n, from) => Array.from({ length: n }, (_, k) => word(from + k)).join(' ') + '.';
  const message = (i) => {
    const m = document.createElement('div');
    if (i % 2 === 0) { m.className = 'msg user'; m.textContent = sentence(12, i); return m; }
    m.className = 'msg reply';
    for (let p = 0; p < 2; p++) { const e = document.createElement('p'); e.textContent = sentence(30, i + p); m.append(e); }
    if (i % 10 === 1) { const pre = document.createElement('pre'); pre.textContent = 'for (int i = 0; i < n; ++i) {\\n  total += item[i];\\n}'; m.append(pre); }
    return m;
  };
  const bottom = () => { log.scrollTop = log.scrollHeight; };
  const later = (ms) => new Promise((r) => setTimeout(r, ms));

  async function stream() {
    for (let i = 0; i < 12; i++) log.append(message(i));
    const reply = document.createElement('div');
    reply.className = 'msg reply';
    log.append(reply);
    let para = document.createElement('p');
    reply.append(para);
    const caret = document.createElement('span');
    caret.className = 'caret';
    para.append(caret);
    bottom();
    await later(1500);
    let frames = 0, words = 0, streaming = true, last = 0, gap = 0, code = null;
    const frame = () => { if (!streaming) return; frames++; requestAnimationFrame(frame); };
    post('stream-start');
    const t0 = performance.now();
    last = t0;
    requestAnimationFrame(frame);
    const timer = setInterval(() => {
      const now = performance.now();
      gap = Math.max(gap, now - last);
      last = now;
      if (now - t0 >= SECONDS * 1000) {
        streaming = false;
        clearInterval(timer);
        caret.remove();
        post('stream-end', { words: words, frames: frames, seconds: (now - t0) / 1000, gap_ms: gap });
        return;
      }
      // A new paragraph every 60 words; every 200 words a code block of 30.
      if (words % 200 === 120) { code = document.createElement('pre'); reply.append(code); }
      if (code && words % 200 === 150) { code = null; para = document.createElement('p'); reply.append(para); }
      else if (!code && words % 60 === 0 && words > 0) { para = document.createElement('p'); reply.append(para); }
      if (words === Math.round(SECONDS * 25)) post('stream-mid');
      if (code) code.append(word(words) + (words % 6 === 5 ? '\\n' : ' '));
      else para.insertBefore(document.createTextNode(word(words) + ' '), null);
      (code || para).append(caret);
      words++;
      bottom();
    }, 20);
  }

  async function long() {
    await later(3000);
    post('ready');
    for (let i = 0; i < MESSAGES; i += 25) {
      for (let k = i; k < Math.min(i + 25, MESSAGES); k++) log.append(message(k));
      bottom();
      await new Promise((r) => requestAnimationFrame(r));
    }
    await later(3000);
    post('filled', { messages: log.children.length });
    await later(1000);
    // A new chat: the conversation's nodes go, one greeting comes.
    log.replaceChildren(message(0));
    await later(8000);
    post('replaced', { messages: log.children.length });
  }
  addEventListener('load', () => { post('load'); (MODE === 'long' ? long : stream)(); });
})();
</script></body></html>
"""


def page(mode: str, seconds: float, messages: int) -> bytes:
    return (PAGE.replace("%MODE%", mode).replace("%SECONDS%", str(seconds))
            .replace("%MESSAGES%", str(messages)).encode())


def cpu_ticks(sampler: MemorySampler) -> int:
    """User + system ticks of every process the sampler counts, reaped children included."""
    total = 0
    for pid, _, _ in sampler._tree():
        fields = _stat_fields(pid)
        if fields is not None:
            total += sum(int(f) for f in fields[11:15])
    return total


def rss_by_kind(sampler: MemorySampler) -> dict[str, float]:
    out: dict[str, float] = {}
    for pid, st, _ in sampler._tree():
        kind = "ui" if pid == sampler.root else kind_of(st.get("Name", ""), lambda pid=pid: _cmdline(pid))
        if kind not in ("ui", "web", "network"):
            kind = "other"
        out[kind] = out.get(kind, 0.0) + int(st.get("VmRSS", "0 kB").split()[0]) / 1024
    out["sum"] = sum(out.values())
    return out


def one_run(target: Target, n, site: TestServer, root: Path, logs: Path, args, mode: str) -> dict:
    procs.kill_strays()
    remove_single_instance_socket()
    site.reset()
    site.route("/", Response(body=page(mode, args.seconds, args.messages)))
    name = target.label.replace(" ", "-").replace("/", "-")
    run_root = root / f"{mode}-{name}-{n}"
    run_root.mkdir(parents=True, exist_ok=True)
    display = Display(logs / f"{mode}-{name}-{n}-xvfb.log")
    bus = SessionBus(logs / f"{mode}-{name}-{n}-dbus.log")
    env = {**base_env(), **private_dirs(run_root), **display.env, **bus.env}
    env.pop("WEBKIT_DISABLE_DMABUF_RENDERER", None)
    env.update(target.env)
    if target.prepare is not None:
        target.prepare(run_root, env)
    app = sampler = None
    try:
        app = App(Path(target.command(run_root, site)[0]), target.command(run_root, site)[1:], env,
                  logs / f"{mode}-{name}-{n}.log", cwd=run_root)
        sampler = MemorySampler(app.pid, outside=(display.proc.pid, bus.proc.pid))
        sampler.start()
        wait = lambda kind: site.wait_report(kind=kind, timeout=args.timeout + args.seconds, app=app)  # noqa: E731
        if mode == "stream":
            wait("stream-start")
            t0, c0, peak0 = time.monotonic(), cpu_ticks(sampler), sampler.peak_sum_kb
            sampler.peak_sum_kb = 0
            mid = wait("stream-mid") if args.screenshot else None
            if mid is not None:
                shot = logs / f"{mode}-{name}-{n}.png"
                subprocess.run(["import", "-display", display.name, "-window", "root", str(shot)], check=False)
            end = wait("stream-end")
            t1, c1 = time.monotonic(), cpu_ticks(sampler)
            result = {"cpu_s": (c1 - c0) / _TICKS, "wall_s": t1 - t0, "words": end["words"],
                      "fps": end["frames"] / end["seconds"], "gap_ms": end["gap_ms"],
                      "peak_mb": sampler.peak_sum_kb / 1024, "start_peak_mb": peak0 / 1024}
        else:
            result = {}
            for step in ("ready", "filled", "replaced"):
                report = wait(step)
                result[step] = rss_by_kind(sampler)
                if "messages" in report:
                    result[step]["messages"] = report["messages"]
            result["pss_end_mb"] = sampler.pss_sum_kb() / 1024
            result["peak_mb"] = sampler.peak_sum_kb / 1024
        if not app.running():
            raise RuntimeError(f"{target.label} ended during the run; see {app.log_path}")
        return result
    finally:
        if sampler is not None and sampler.is_alive():
            sampler.stop()
        if app is not None:
            app.stop()
        bus.stop()
        display.stop()
        procs.kill_strays()


def targets_for(args, app_binary: Path, bare: Path, ca_cert: Path, logs: Path) -> list[Target]:
    out: list[Target] = []
    off = {"WEBKIT_DISABLE_DMABUF_RENDERER": "1"}
    for renderer in args.renderers.split(","):
        env = {} if renderer == "on" else off
        if "nilo-ai" in args.targets:
            out.append(Target(f"nilo-ai/{renderer}", lambda r, s: [str(app_binary)], env=dict(env),
                              note=f"{app_binary}, DMA-BUF renderer {renderer}"))
        if "bare" in args.targets:
            t = bare_window_target(bare)
            t.label, t.env = f"bare/{renderer}", dict(env)
            t.note += f", DMA-BUF renderer {renderer}"
            out.append(t)
    for variant in args.variant:
        label, _, assignments = variant.partition(":")
        env = dict(a.split("=", 1) for a in assignments.split(",") if a)
        if args.variant_of == "bare":
            t = bare_window_target(bare)
            t.label, t.env, t.note = f"bare/{label}", env, f"{t.note} with {assignments}"
            out.append(t)
        else:
            out.append(Target(f"nilo-ai/{label}", lambda r, s: [str(app_binary)], env=env,
                              note=f"{app_binary} with {assignments}"))
    if "chromium" in args.targets and os.access(CHROMIUM, os.X_OK):
        t = chromium_target(ca_cert, logs)
        t.webkit = False
        out.append(t)
    return out


def med(values: list[float]) -> float:
    return statistics.median(values) if values else float("nan")


def spread(values: list[float], digits: int) -> str:
    if not values:
        return "–"
    return f"{med(values):.{digits}f} ({min(values):.{digits}f}–{max(values):.{digits}f})"


def report_stream(targets: list[Target], args) -> None:
    words = round(args.seconds * 1000 / 20)
    print(f"\nstream: median (min–max) over {args.rounds} rounds; {words} words due")
    print(f"{'target':<22} {'CPU s':>20} {'frames/s':>20} {'words':>18} {'longest gap ms':>20} {'peak MB':>22}")
    for t in targets:
        r = t.results
        print(f"{t.label:<22} {spread([x['cpu_s'] for x in r], 1):>20} {spread([x['fps'] for x in r], 1):>20} "
              f"{spread([x['words'] for x in r], 0):>18} {spread([x['gap_ms'] for x in r], 0):>20} "
              f"{spread([x['peak_mb'] for x in r], 1):>22}")
    chromium = next((t for t in targets if t.label == "chromium" and t.results), None)
    if chromium:
        base = med([x["cpu_s"] for x in chromium.results])
        print("CPU against Chromium's: " + ", ".join(
            f"{t.label} {med([x['cpu_s'] for x in t.results]) / base:.2f}×" for t in targets if t.results))


def report_long(targets: list[Target], args) -> None:
    print(f"\nlong conversation ({args.messages} messages): RSS MB, median of {args.rounds} rounds; "
          "sum (ui / web / network / other)")
    print(f"{'target':<22} {'ready':>34} {'after messages':>34} {'new chat':>34} {'PSS end':>9}")
    for t in targets:
        r = t.results
        if not r:
            continue
        cells = []
        for step in ("ready", "filled", "replaced"):
            m = {k: med([x[step].get(k, 0.0) for x in r]) for k in ("sum", "ui", "web", "network", "other")}
            cells.append(f"{m['sum']:.0f} ({m['ui']:.0f}/{m['web']:.0f}/{m['network']:.0f}/{m['other']:.0f})")
        print(f"{t.label:<22} " + " ".join(f"{c:>34}" for c in cells) + f" {med([x['pss_end_mb'] for x in r]):>9.0f}")
    print("UI process growth, new chat against ready (MB): " + ", ".join(
        f"{t.label} {med([x['replaced']['ui'] - x['ready']['ui'] for x in t.results]):+.1f}"
        for t in targets if t.results))


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    session.add_app_arguments(ap)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--short", action="store_true", help="one round of a 5 s stream (a quick look, not figures)")
    ap.add_argument("--seconds", type=float, default=15.0, help="length of the stream")
    ap.add_argument("--long", action="store_true", help="measure the long conversation instead of the stream")
    ap.add_argument("--messages", type=int, default=2000)
    ap.add_argument("--renderers", default="on,off", help="DMA-BUF renderer settings for the WebKit targets")
    ap.add_argument("--targets", default="nilo-ai,bare,chromium")
    ap.add_argument("--variant", action="append", default=[],
                    help="'label:NAME=VALUE,...': nilo-ai with extra environment, as one more target")
    ap.add_argument("--variant-of", choices=("nilo-ai", "bare"), default="nilo-ai",
                    help="the program the variants run")
    ap.add_argument("--timeout", type=float, default=60.0)
    ap.add_argument("--bare-window", help="the bare WebKitGTK window (bench/stream.sh builds it)")
    ap.add_argument("--screenshot", action="store_true",
                    help="take a screenshot half-way through each stream (into the logs folder)")
    ap.add_argument("--json", action="store_true")
    args = ap.parse_args()
    if args.short:
        args.rounds, args.seconds = 1, min(args.seconds, 5.0)

    app_binary = session.executable(args.app)
    if app_binary is None:
        return 2
    bare = Path(args.bare_window).resolve() if args.bare_window else None
    if ("bare" in args.targets or args.variant_of == "bare") and (bare is None or not os.access(bare, os.X_OK)):
        print("the bare window is missing (--bare-window); run through bench/stream.sh, which builds it",
              file=sys.stderr)
        return 2
    work = Path(args.work_dir).resolve()
    ca = session.enter(__file__, work, keep=(app_binary.parent, bare.parent if bare else None))
    logs = work / "bench-stream"
    logs.mkdir(parents=True, exist_ok=True)
    root = Path("/tmp/nilo-bench")
    mode = "long" if args.long else "stream"
    site = TestServer("site", SITE_PORT, ca.server_cert, ca.server_key).start()
    try:
        targets = targets_for(args, app_binary, bare, ca.ca_cert, logs)
        print(f"{mode}, interleaved, {args.rounds} rounds; load average {os.getloadavg()[0]:.2f} "
              f"{os.getloadavg()[1]:.2f} {os.getloadavg()[2]:.2f}; render node: "
              f"{'yes' if any(p.name.startswith('renderD') for p in Path('/dev/dri').glob('*')) else 'none'}; "
              f"logs in {logs}")
        for letter, t in zip("ABCDEFGHIJKLMNOP", targets):
            print(f"  {letter} {t.label:<20} {t.note}" + (f" [{' '.join(f'{k}={v}' for k, v in t.env.items())}]"
                                                         if t.env else ""))
        for n in range(1, args.rounds + 1):
            for t in targets:
                try:
                    r = one_run(t, n, site, root, logs, args, mode)
                except (RuntimeError, TimeoutError, AssertionError) as e:
                    t.failures.append(str(e))
                    print(f"{n:>2} {t.label:<22} failed: {str(e)[:300]}", flush=True)
                    continue
                t.results.append(r)
                if mode == "stream":
                    print(f"{n:>2} {t.label:<22} CPU {r['cpu_s']:5.1f} s  {r['fps']:5.1f} frames/s  "
                          f"{r['words']:4d} words  gap {r['gap_ms']:5.0f} ms  peak {r['peak_mb']:6.1f} MB", flush=True)
                else:
                    print(f"{n:>2} {t.label:<22} " + "  ".join(
                        f"{s} {r[s]['sum']:.0f} (ui {r[s]['ui']:.0f})" for s in ("ready", "filled", "replaced")),
                        flush=True)
        print(f"load average at the end {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f} {os.getloadavg()[2]:.2f}")
        (report_stream if mode == "stream" else report_long)(targets, args)
    finally:
        site.stop()
        procs.stop_all()
        procs.kill_strays()
    if args.json:
        print(json.dumps({t.label: t.results for t in targets}, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
