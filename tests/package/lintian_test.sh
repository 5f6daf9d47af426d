#!/usr/bin/env bash
# The product's .deb, packed from this build tree by cpack, is lintian-clean:
# no error and no warning with the system's lintian and its default profile.
# Its manual page describes the switches the program answers, and the program
# answers them with the package's version.
#
# usage: lintian_test.sh <cmake build dir>
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v lintian >/dev/null || fail "lintian is missing (scripts/install-deps.sh)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/*.deb)
echo "lintian $(lintian --version | sed 's/^Lintian v//') on ${deb##*/}:"
# --display-info (-I) and --show-overrides: everything lintian says is in the log.
lintian -I --show-overrides "$deb" | tee "$work/lintian.txt" || true
if grep -E '^[EW]: ' "$work/lintian.txt"; then
  fail "lintian reports errors or warnings (above)"
fi

# The manual page and the program agree on the switches and the version.
version=$(dpkg-deb --field "$deb" Version)
pkg=$(dpkg-deb --field "$deb" Package)
mkdir "$work/root"
dpkg-deb -x "$deb" "$work/root"
page=$(zcat "$work/root/usr/share/man/man1/$pkg.1.gz")
for switch in --help --version; do
  grep -qF -- "${switch//-/\\-}" <<<"$page" || fail "the manual page does not describe $switch"
done
grep -qF " $version\"" <<<"$(head -n1 <<<"$page")" || fail "the manual page is not of version $version"
answer=$("$build/src/app/nilo-ai" --version)
[ "${answer##* }" = "$version" ] || fail "nilo-ai --version says '$answer', the package is $version"
"$build/src/app/nilo-ai" --help | grep -qF -- --version || fail "nilo-ai --help does not name --version"
echo "lintian test passed"
