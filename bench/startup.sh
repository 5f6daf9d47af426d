#!/bin/sh
# Start-up of nilo-ai against the local test site: time from process start to
# the first site page (server request, first page script, load event) and the
# peak memory of the application's processes (UI, WebKit web and network
# processes), per run and as the median. Prints figures; no pass/fail.
#
# usage: bench/startup.sh [--runs 7] [--settle 3] [--app build/e2e/src/app/nilo-ai] [--json]
# Needs the e2e build (cmake --preset e2e && cmake --build --preset e2e), the
# end-to-end tests' packages and root or unprivileged user namespaces. It uses
# the tests' fixed site port: do not run it while end-to-end tests run.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
# Debian's python3: it has python3-gi, which the harness's D-Bus helpers use.
exec /usr/bin/python3 "$root/bench/startup.py" "$@"
