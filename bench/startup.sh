#!/bin/sh
# Start-up of nilo-ai against the local test site: time from process start to
# the first site page (server request, first page script, load event) and the
# peak memory of the application's processes (UI, WebKit web and network
# processes), per run and as the median. Prints figures; no pass/fail.
#
# Prints the stripped size of the executable first (bench/binary_size.sh).
# usage: bench/startup.sh [--runs 7] [--settle 3] [--app build/e2e/src/app/nilo-ai] [--json]
#                         [--dmabuf] [--trace] [--peers | --sandbox]
#        bench/startup.sh --install-peers
# --sandbox measures, interleaved, nilo-ai with its web content in WebKit's
# sandbox (as it runs) and with the sandbox switched off by WebKit's
# WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1.
# --peers measures, interleaved, nilo-ai, a bare WebKitGTK window (bench/bare_window.c,
# built here into build/bench/) and, when Debian's chromium is installed, an
# app window of Chromium on the same page. --install-peers installs chromium
# and the NSS tools (bench/install-peers.sh); nothing else installs them.
# --trace adds a start-up trace seen from outside the program (window mapped,
# web and network processes spawned, request, page script, load).
# Needs the e2e build (cmake --preset e2e && cmake --build --preset e2e), the
# end-to-end tests' packages and root or unprivileged user namespaces. It uses
# the tests' fixed site port: do not run it while end-to-end tests run.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
# The executable's stripped size first: the one benchmarked (--app) or the e2e build's.
app="$root/build/e2e/src/app/nilo-ai"
prev=
peers=
for a in "$@"; do
  case "$prev" in --app) app=$a ;; esac
  case "$a" in
    --app=*) app=${a#--app=} ;;
    --peers) peers=1 ;;
    --install-peers) exec "$root/bench/install-peers.sh" ;;
  esac
  prev=$a
done
"$root/bench/binary_size.sh" "$app" || true
if [ -n "$peers" ]; then
  # The bare window, rebuilt only when its source is newer than the build.
  bare=$("$root/bench/bare_window.sh")
  set -- "$@" --bare-window "$bare"
fi
# Debian's python3: it has python3-gi, which the harness's D-Bus helpers use.
exec /usr/bin/python3 "$root/bench/startup.py" "$@"
