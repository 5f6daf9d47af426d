#!/bin/sh
# Deep-link hand-over with the application running: time from `xdg-open` of a
# sign-in link to the site page's "nilo-desktop-auth" event, per run and the
# median. Prints figures; no pass/fail.
#
# usage: bench/deeplink.sh [--runs 10] [--app build/e2e/src/app/nilo-ai] [--baseline <other build's nilo-ai>]
# Needs the e2e build (cmake --preset e2e && cmake --build --preset e2e), the
# end-to-end tests' packages and root or unprivileged user namespaces.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
# Debian's python3: it has python3-gi, which the harness's D-Bus helpers use.
exec /usr/bin/python3 "$root/bench/deeplink.py" "$@"
