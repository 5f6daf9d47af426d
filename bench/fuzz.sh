#!/bin/sh
# Runs every fuzz target for a while: bench/fuzz.sh [seconds per target, default 60] [target...]
# Builds the fuzz configuration first (cmake preset "fuzz": clang, libFuzzer,
# AddressSanitizer + UndefinedBehaviorSanitizer), then prints per target the
# executions, executions per second, corpus size and any finding (with its
# report and reproducer). The corpus grows from run to run in build/fuzz.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
[ $# -gt 0 ] && shift
cd "$root"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
exec tests/fuzz/run.sh build/fuzz "$seconds" "$@"
