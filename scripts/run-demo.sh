#!/usr/bin/env bash
# Runs the application for a look at it.
#
#   scripts/run-demo.sh [path/to/nilo-ai] [screenshot.png]
#
# With a display (DISPLAY set) the application simply runs. Without one it runs
# under Xvfb inside its own D-Bus session with a throw-away HOME, waits for the
# window and the page, saves a screenshot (default build/demo/screenshot.png),
# prints where, and stops everything it started.
#
# DEMO_SETTLE_SECONDS (default 23): how long to let the page render after the
# window appears; long enough for the offline page to come up when the site
# cannot be reached from this machine.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
app="${1:-$root/build/default/src/app/nilo-ai}"
shot="${2:-$root/build/demo/screenshot.png}"
settle="${DEMO_SETTLE_SECONDS:-23}"

if [ ! -x "$app" ]; then
  echo "run-demo: $app is not an executable; build first: cmake --preset default && cmake --build --preset default" >&2
  exit 2
fi
app="$(cd "$(dirname "$app")" && pwd)/$(basename "$app")"

if [ -n "${DISPLAY:-}" ] && [ -z "${NILO_DEMO_HEADLESS:-}" ]; then
  exec "$app"
fi

# Without a display: start again inside a private session bus, so nothing the
# application or its accessibility helpers start outlives the demo.
if [ -z "${NILO_DEMO_IN_BUS:-}" ]; then
  for tool in Xvfb dbus-run-session xdotool import; do
    command -v "$tool" >/dev/null || { echo "run-demo: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 2; }
  done
  NILO_DEMO_IN_BUS=1 exec dbus-run-session -- "$0" "$app" "$shot"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/nilo-demo.XXXXXX")"
xvfb_pid="" app_pid=""
cleanup() {
  if [ -n "$app_pid" ]; then
    kill -TERM -- "-$app_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$app_pid" 2>/dev/null || true
  fi
  if [ -n "$xvfb_pid" ]; then
    kill -TERM "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Xvfb picks a free display and writes its number to fd 3.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1600x1000x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "run-demo: Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
       XDG_CACHE_HOME="$work/home/.cache" XDG_STATE_HOME="$work/home/.local/state" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=1 GDK_BACKEND=x11
# The screenshot shows the product as it runs: with WebKit's own renderer,
# the one under which the page reports its colour to the title bar.
unset WEBKIT_DISABLE_DMABUF_RENDERER

setsid "$app" >"$work/app.log" 2>&1 &
app_pid=$!
echo "run-demo: started $app on $DISPLAY (pid $app_pid)"

window=""
for _ in $(seq 300); do
  if ! kill -0 "$app_pid" 2>/dev/null; then
    echo "run-demo: the application ended before showing a window; its output:" >&2
    cat "$work/app.log" >&2
    exit 1
  fi
  window="$(xdotool search --onlyvisible --pid "$app_pid" --name '^Nilo AI$' 2>/dev/null | head -n1 || true)"
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "run-demo: no window after 30s; output:" >&2; cat "$work/app.log" >&2; exit 1; }

echo "run-demo: window $window is up; letting the page render for ${settle}s"
sleep "$settle"
mkdir -p "$(dirname "$shot")"
import -window "$window" "$shot"
echo "run-demo: screenshot saved to $shot"
if [ -s "$work/app.log" ]; then
  echo "run-demo: the application wrote:"
  sed 's/^/  /' "$work/app.log"
fi
