#!/bin/sh
# Memory of a whole update: the updater checks a loopback https server, downloads
# and verifies a signed package of SIZE_MB (default 1024, the package cap), and
# installs it into a bundle. Prints the process's resident memory when idle, its
# peak during the update and the difference, with the time of each step.
# Large files live in a folder under the build folder, removed at the end.
#
# usage: bench/update_memory.sh [build dir]   (default: build/default)
#        SIZE_MB=100 for a smaller package; LEGACY=1 to sign with the legacy
#        algorithm. Needs root (the test CA's private mount namespace).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
size_mb=${SIZE_MB:-1024}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target update_memory_bench -j2 >/dev/null
driver=$(find "$build" -name update_memory_bench -type f -perm -u+x | head -n 1)

work=$(mktemp -d "$build/bench-update.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# The new bundle: two large incompressible files (as compiled code mostly is),
# a few hundred small ones, and its version in Contents/Info.plist. Random data
# grows a little under gzip: at the cap, 8 MB are left out to stay below it.
app="$work/src/Nilo AI.app"
mkdir -p "$app/Contents/MacOS" "$app/Contents/Resources" "$app/Contents/Frameworks/Web.framework/Versions/A"
payload_kb=$((size_mb * 1024))
[ "$size_mb" -ge 1024 ] && payload_kb=$((payload_kb - 8 * 1024))
head -c $((payload_kb * 1024 * 3 / 4)) /dev/urandom >"$app/Contents/Frameworks/Web.framework/Versions/A/Web"
head -c $((payload_kb * 1024 / 4)) /dev/urandom >"$app/Contents/MacOS/Nilo AI"
ln -s A "$app/Contents/Frameworks/Web.framework/Versions/Current"
i=0
while [ $i -lt 300 ]; do
  head -c 2048 /dev/urandom | base64 >"$app/Contents/Resources/r$i.txt"
  i=$((i + 1))
done
cat >"$app/Contents/Info.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict><key>CFBundleShortVersionString</key><string>0.3.0</string></dict></plist>
PLIST
tar -C "$work/src" -cf - "Nilo AI.app" | gzip -1 >"$work/nilo.tar.gz"
rm -rf "$work/src"
minisign -G -W -f -p "$work/k.pub" -s "$work/k.key" >/dev/null </dev/null
legacy=
[ -n "${LEGACY:-}" ] && legacy=-l
minisign -S $legacy -s "$work/k.key" -m "$work/nilo.tar.gz" -t "$(printf 'timestamp:0\tversion:0.3.0')" \
  >/dev/null </dev/null

echo "package: $(du -m "$work/nilo.tar.gz" | cut -f1) MB gzip+tar${legacy:+ (legacy signature)}"
mkdir "$work/run"
sh "$root/tests/run-with-test-ca.sh" "$driver" "$work/run" "$work/nilo.tar.gz" "$work/nilo.tar.gz.minisig" \
  "$work/k.pub" 0.3.0
