#!/bin/sh
# Size of the executable as it would ship: a stripped copy of it.
# usage: bench/binary_size.sh [path to nilo-ai]   (default: the product build's)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
app=${1:-$root/build/default/src/app/nilo-ai}
if [ ! -f "$app" ]; then
  echo "binary size: $app not built" >&2
  exit 1
fi
copy=$(mktemp)
trap 'rm -f "$copy"' EXIT
strip -o "$copy" "$app"
bytes=$(stat -c %s "$copy")
unstripped=$(stat -c %s "$app")
echo "stripped nilo-ai: $bytes bytes ($(( (bytes + 512) / 1024 )) KiB; unstripped $(( (unstripped + 512) / 1024 )) KiB): $app"
