#!/bin/sh
# Runs a command under its own Xvfb display and D-Bus session, with a private
# HOME and XDG folders, and leaves nothing running behind it.
#   run_with_xvfb.sh <command> [args...]
# Exit status: the command's; 77 (skip) when Xvfb is not installed.
set -u

if ! command -v Xvfb >/dev/null 2>&1; then
  echo "Xvfb is not installed: skipping" >&2
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/nilo-xvfb.XXXXXX") || exit 1
xvfb_pid=
child_pid=
cleanup() {
  if [ -n "$child_pid" ]; then kill "$child_pid" 2>/dev/null; fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' INT TERM HUP

# Xvfb chooses a free display and writes its number once it accepts clients;
# on a busy machine that can take many seconds, so it gets 30. With
# --pdeathsig it also ends if this script is killed outright.
pdeath=
if command -v setpriv >/dev/null 2>&1; then pdeath="setpriv --pdeathsig KILL"; fi
$pdeath Xvfb -displayfd 3 -nolisten tcp -screen 0 1920x1080x24 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
i=0
while [ ! -s "$work/display" ]; do
  if ! kill -0 "$xvfb_pid" 2>/dev/null || [ $i -ge 300 ]; then
    echo "Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
  fi
  i=$((i + 1))
  sleep 0.1
done

mkdir -p "$work/home" "$work/data" "$work/cache" "$work/config" "$work/runtime"
chmod 700 "$work/runtime"
export DISPLAY=":$(cat "$work/display")"
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
# Not WEBKIT_DISABLE_DMABUF_RENDERER: with it WebKitGTK 2.50 never reports a
# page's theme colour, which the title-bar pass depends on.
export NO_AT_BRIDGE=1 GDK_BACKEND=x11
export TMPDIR="$work"

# In the background, so that a signal to this script is handled at once.
if command -v dbus-run-session >/dev/null 2>&1; then
  dbus-run-session -- "$@" &
else
  DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" "$@" &
fi
child_pid=$!
wait "$child_pid"
status=$?
child_pid=
exit "$status"
