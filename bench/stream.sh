#!/bin/sh
# A streamed chat reply and a long conversation in nilo-ai, a bare WebKitGTK
# window and Chromium's app window, interleaved (bench/stream.py says what is
# measured). Prints figures; no pass/fail.
# usage: bench/stream.sh [--rounds 3] [--short] [--seconds 15] [--renderers on,off]
#                        [--targets nilo-ai,bare,chromium] [--variant 'label:NAME=VALUE,...']
#                        [--long [--messages 2000]] [--app build/e2e/src/app/nilo-ai] [--json]
# Needs the e2e build (cmake --preset e2e && cmake --build --preset e2e);
# Chromium only when installed (bench/install-peers.sh). It uses the tests'
# fixed site port: do not run it while end-to-end tests run.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
bare=$("$root/bench/bare_window.sh")
# Debian's python3: it has python3-gi, which the harness's D-Bus helpers use.
exec /usr/bin/python3 "$root/bench/stream.py" --bare-window "$bare" "$@"
