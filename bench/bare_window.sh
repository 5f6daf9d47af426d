#!/bin/sh
# Builds the bare WebKitGTK window (bench/bare_window.c) into build/bench/,
# only when the build is missing or older than its source, and prints its path.
# Used by the benchmarks that measure it beside nilo-ai (startup.sh --peers, idle.sh).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
src="$root/bench/bare_window.c"
bare="$root/build/bench/bare_window"
if [ ! -x "$bare" ] || [ -n "$(find "$src" -newer "$bare")" ]; then
  mkdir -p "$root/build/bench"
  # shellcheck disable=SC2046 # pkg-config prints several words on purpose
  cc -O2 -Wall -Wextra -o "$bare.tmp" "$src" $(pkg-config --cflags --libs webkit2gtk-4.1) >&2
  mv "$bare.tmp" "$bare"
fi
echo "$bare"
