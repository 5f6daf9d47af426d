#!/bin/sh
# Size of the program as it would ship: stripped copies of the executable and
# of the application module beside it (libnilo-ai.so; absent in a build from
# before the module), and their sum.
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
total=0
for file in "$app" "$(dirname "$app")/libnilo-ai.so"; do
  [ -f "$file" ] || continue
  strip -o "$copy" "$file"
  bytes=$(stat -c %s "$copy")
  unstripped=$(stat -c %s "$file")
  total=$((total + bytes))
  echo "stripped $(basename "$file"): $bytes bytes ($(( (bytes + 512) / 1024 )) KiB; unstripped $(( (unstripped + 512) / 1024 )) KiB): $file"
done
echo "stripped total: $total bytes ($(( (total + 512) / 1024 )) KiB)"
