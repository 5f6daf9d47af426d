#!/bin/sh
# Idle cost of nilo-ai on the local test site page: context switches of every
# thread of its processes over an idle window, and their memory 10 s and
# `--long` seconds after the load event; the same window for a bare WebKitGTK
# window (bench/bare_window.c, built here into build/bench/) as the reference.
# Prints figures; no pass/fail.
#
# usage: bench/idle.sh [--seconds 30] [--settle 25] [--long 600] [--app build/e2e/src/app/nilo-ai]
#                      [--work-dir DIR] [--bare PATH | --no-bare] [--bare-long] [--dmabuf]
# Needs the e2e build (cmake --preset e2e && cmake --build --preset e2e), the
# end-to-end tests' packages and root or unprivileged user namespaces. It uses
# the tests' fixed site port: do not run it while end-to-end tests run.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build_bare=1
for a in "$@"; do
  case "$a" in --bare|--bare=*|--no-bare) build_bare= ;; esac
done
if [ -n "$build_bare" ]; then
  bare=$("$root/bench/bare_window.sh")
  set -- "$@" --bare "$bare"
fi
# Debian's python3: it has python3-gi, which the harness's D-Bus helpers use.
exec /usr/bin/python3 "$root/bench/idle.py" "$@"
