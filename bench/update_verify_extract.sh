#!/bin/sh
# Verifying and extracting a 100 MB update package: the updater's own code
# (package in a private file, minisign check, extraction from the file) beside
# `minisign -V` followed by `tar xzf` on the same file. Prints wall time and
# peak resident memory of each; no pass/fail.
#
# usage: bench/update_verify_extract.sh [build dir]   (default: build-bench)
#        SIZE_MB=100 to change the package size.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
size_mb=${SIZE_MB:-100}
py=/usr/bin/python3

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target update_verify_extract_bench -j2 >/dev/null
driver=$(find "$build" -name update_verify_extract_bench -type f -perm -u+x | head -n 1)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# A bundle whose package is about $size_mb MB: mostly incompressible files (as
# compiled code and images mostly are), a few hundred small ones.
app="$work/src/Nilo AI.app"
mkdir -p "$app/Contents/MacOS" "$app/Contents/Resources" "$app/Contents/Frameworks/Web.framework/Versions/A"
head -c $((size_mb * 1024 * 1024 * 3 / 4)) /dev/urandom >"$app/Contents/Frameworks/Web.framework/Versions/A/Web"
head -c $((size_mb * 1024 * 1024 / 4)) /dev/urandom >"$app/Contents/MacOS/Nilo AI"
ln -s A "$app/Contents/Frameworks/Web.framework/Versions/Current"
i=0
while [ $i -lt 300 ]; do
  head -c 2048 /dev/urandom | base64 >"$app/Contents/Resources/r$i.txt"
  i=$((i + 1))
done
tar -C "$work/src" -czf "$work/nilo.tar.gz" "Nilo AI.app"
minisign -G -W -f -p "$work/k.pub" -s "$work/k.key" >/dev/null </dev/null
minisign -S -s "$work/k.key" -m "$work/nilo.tar.gz" -t "$(printf 'timestamp:0\tversion:0.3.0')" >/dev/null </dev/null

# Runs a command and prints its wall time and the peak RSS of the process
# (the largest of its processes, for a pipeline of several).
measure() { # <label> <command...>
  label=$1
  shift
  "$py" - "$label" "$@" <<'PY'
import resource, subprocess, sys, time
label, cmd = sys.argv[1], sys.argv[2:]
t = time.monotonic()
out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout.strip()
wall = time.monotonic() - t
rss = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
print(f"{label:<34} {wall:7.2f} s   peak RSS {rss:7.1f} MB   {out}")
PY
}

pkg_mb=$(du -m "$work/nilo.tar.gz" | cut -f1)
echo "package: $pkg_mb MB gzip+tar, $(ls -1 "$app/Contents/Resources" | wc -l) small files + 2 large"
sync
mkdir "$work/ours" "$work/theirs"
measure "updater (verify + extract)" "$driver" "$work/k.pub" "$work/nilo.tar.gz.minisig" "$work/nilo.tar.gz" 0.3.0 "$work/ours"
measure "minisign -V" minisign -Vm "$work/nilo.tar.gz" -p "$work/k.pub" -q
measure "tar xzf" tar -C "$work/theirs" -xzf "$work/nilo.tar.gz"
cmp "$work/ours/Contents/MacOS/Nilo AI" "$work/theirs/Nilo AI.app/Contents/MacOS/Nilo AI"
echo "extracted trees match"
