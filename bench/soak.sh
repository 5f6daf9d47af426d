#!/bin/sh
# An hour of use: nilo-ai on the local site with a streamed reply, a reload, a
# deep link, a notification, a killed web process and an update check coming
# again and again (bench/soak.py says when and what is measured); RSS of every
# process and the UI process's descriptors and threads at the start and the
# end, against the target (UI RSS growth under 5 MB, no descriptor, no thread).
# Exits 1 when the target is missed.
#
# usage: bench/soak.sh [--minutes 60] [--scale 1] [--events stream,reload,...] [--stream-seconds S] [--settle 60]
#                      [--app build/e2e/src/app/nilo-ai] [--work-dir DIR]
# A smoke run: bench/soak.sh --minutes 6 --scale 10 (every period a tenth).
# Needs the e2e build (cmake --preset e2e && cmake --build --preset e2e), the
# end-to-end tests' packages and root or unprivileged user namespaces. It uses
# the tests' fixed ports: do not run it while end-to-end tests run.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
# Debian's python3: it has python3-gi, which the harness's D-Bus helpers use.
exec /usr/bin/python3 "$root/bench/soak.py" "$@"
