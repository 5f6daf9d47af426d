#!/usr/bin/env bash
# The .deb updates with the system: packages built from this build tree are
# published with scripts/publish-apt-repo.sh (a throw-away signing key) on a
# local https server (a throw-away CA), and a throw-away copy of this machine
# installs, updates and purges them with apt:
#
#   1. the 0.2.0 package, downloaded from the repository, installed with
#      `apt-get install ./file.deb`: it adds its apt source and key, and
#      `apt-get update` then reads the repository through that source alone;
#   2. a repository signed by another key is refused: by the publish script,
#      and by apt (the source's Signed-By) when the signature is forged in;
#   3. 0.3.0 published: `apt-get update && apt-get upgrade` brings it;
#   4. `apt-get purge` leaves nothing of the package behind.
#
# The copy: a private mount and network namespace with an overlay over / whose
# writes go to a tmpfs, entered with chroot; dpkg and apt run there as on a
# real system (maintainer scripts and triggers included), and nothing reaches
# this machine's files or network. The 0.3.0 package is the same build packed
# with the version 0.3.0 (cpack -D CPACK_PACKAGE_VERSION), as the release of
# a new version would pack it.
#
# usage: apt_update_test.sh <cmake build dir> <source dir>
# Needs root (unshare, mount, chroot); skips (status 77) without.
set -euo pipefail

if [ "${1:-}" = --inner ]; then
  inner=1; shift
else
  inner=0
fi
build=$(cd "${1:?build dir}" && pwd)
src=$(cd "${2:?source dir}" && pwd)
start=$(date +%s)
step() { printf '\n== [%s s] %s\n' "$(( $(date +%s) - start ))" "$*"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

if [ "$inner" = 0 ]; then
  if [ "$(id -u)" -ne 0 ] || ! unshare -m -n --propagation private true 2>/dev/null; then
    echo "SKIP: needs root for a private mount and network namespace"; exit 77
  fi
  for tool in cpack apt-ftparchive gpg gpgv openssl curl; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh)"
  done
  NILO_APT_TEST_WORK=$(mktemp -d /tmp/nilo-apt-test.XXXXXX)
  export NILO_APT_TEST_WORK
  trap 'rm -rf "$NILO_APT_TEST_WORK"' EXIT
  rc=0
  unshare -m -n --propagation private "$0" --inner "$build" "$src" || rc=$?
  exit $rc
fi

work=$NILO_APT_TEST_WORK

step "keys and certificates"
export GNUPGHOME="$work/gnupg"
mkdir -m 700 "$GNUPGHOME"
gen_key() { # <name> <secret out>
  gpg --batch --quiet --pinentry-mode loopback --passphrase '' --quick-gen-key "$1" ed25519 sign never 2>/dev/null
  local fpr
  fpr=$(gpg --batch --with-colons --list-keys "$1" | awk -F: '$1 == "fpr" { print $10; exit }')
  gpg --batch --armor --pinentry-mode loopback --passphrase '' --export-secret-keys "$fpr" >"$2"
  gpg --batch --armor --export "$fpr" >"${2%.key}.asc"
}
gen_key "apt test key" "$work/test.key"
gen_key "another key" "$work/other.key"
tls=$work/tls
mkdir "$tls"
ec="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
# shellcheck disable=SC2086
openssl req -x509 $ec -keyout "$tls/ca.key" -out "$tls/ca.crt" -days 2 -subj "/CN=Nilo apt test CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>/dev/null
# shellcheck disable=SC2086
openssl req $ec -keyout "$tls/server.key" -out "$tls/server.csr" -subj "/CN=localhost" 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >"$tls/ext"
openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.crt" -CAkey "$tls/ca.key" -CAcreateserial \
  -out "$tls/server.crt" -days 2 -extfile "$tls/ext" 2>/dev/null

step "packages 0.2.0 and 0.3.0 from $build"
# The package's own files as the build prepared them, with the test's key in
# place of the product's.
cp -a "$build/packaging/deb/root" "$work/pkgroot"
keyring=$(find "$work/pkgroot/usr/share/keyrings" -type f)
[ "$(echo "$keyring" | wc -l)" = 1 ] || fail "expected one keyring in the package, found: $keyring"
cp "$work/test.asc" "$keyring"
sources_file=$(find "$work/pkgroot/etc/apt/sources.list.d" -name '*.sources')
url=$(sed -n 's/^URIs: *//p' "$sources_file")
case "$url" in https://localhost:*/*|https://127.0.0.1:*/*) ;;
  *) fail "the test build's apt source must point at a local https server, not '$url' (NILO_APT_REPOSITORY_URL)" ;; esac
port=${url#https://*:}; port=${port%%/*}
url_path=/${url#https://*/}
for v in 0.2.0 0.3.0; do
  cpack --config "$build/CPackConfig.cmake" -B "$work/cpack-$v" -D CPACK_PACKAGE_VERSION=$v \
        -D CPACK_NILO_PACKAGE_ROOT="$work/pkgroot" >"$work/cpack-$v.log" 2>&1 ||
    { cat "$work/cpack-$v.log"; fail "cpack $v"; }
done
deb020=$(ls "$work"/cpack-0.2.0/*.deb)
deb030=$(ls "$work"/cpack-0.3.0/*.deb)
pkg=$(dpkg-deb --field "$deb020" Package)
arch=$(dpkg-deb --field "$deb020" Architecture)

step "repository with 0.2.0, served at $url"
srv=$work/srv
repo=$srv$url_path
mkdir -p "$repo"
"$src/scripts/publish-apt-repo.sh" --repo "$repo" --key "$work/test.key" "$deb020"
ip link set lo up
/usr/bin/python3 - "$srv" "$port" "$tls/server.crt" "$tls/server.key" >"$work/server.log" 2>&1 <<'PY' &
import functools, http.server, ssl, sys
root, port, cert, key = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=root)
server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print("listening", flush=True)
server.serve_forever()
PY
server_pid=$!
for _ in $(seq 300); do
  grep -q listening "$work/server.log" 2>/dev/null && break
  kill -0 $server_pid 2>/dev/null || { cat "$work/server.log"; fail "https server did not start"; }
  sleep 0.1
done

step "throw-away root: overlay over / in a private mount namespace"
mkdir "$work/ovl"
mount -t tmpfs nilo-apt-test "$work/ovl"
mkdir "$work/ovl/upper" "$work/ovl/work" "$work/ovl/root"
root=$work/ovl/root
mount -t overlay overlay -o "lowerdir=/,upperdir=$work/ovl/upper,workdir=$work/ovl/work" "$root"
for d in proc sys dev; do mount --rbind "/$d" "$root/$d"; done
mount -t tmpfs tmp "$root/tmp"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive LC_ALL=C "$@"; }
# This machine's own sources and state are not part of the test: apt there
# sees only what the package adds.
rm -f "$root/etc/apt/sources.list"
find "$root/etc/apt/sources.list.d" -mindepth 1 -delete
find "$root/var/lib/apt/lists" -maxdepth 1 -type f -delete
cat "$tls/ca.crt" >>"$root/etc/ssl/certs/ca-certificates.crt"
if in_root dpkg-query -W "$pkg" >/dev/null 2>&1; then
  in_root dpkg --purge "$pkg" >/dev/null
fi
# What the copy holds besides this machine before the package comes: the
# files (not folders) the overlay has taken in.
snapshot() { (cd "$work/ovl/upper" && find . \( -type f -o -type l -o -type c \) | sed 's/^\.//' | sort); }
snapshot >"$work/before.txt"

step "install 0.2.0 as a user would: download the .deb, apt-get install ./file"
in_root curl -fsS -o "/tmp/${pkg}_0.2.0_$arch.deb" "$url/pool/main/${pkg:0:1}/$pkg/${pkg}_0.2.0_$arch.deb"
in_root apt-get install -y -q --no-install-recommends "/tmp/${pkg}_0.2.0_$arch.deb"
rm -f "$root/tmp/${pkg}_0.2.0_$arch.deb"
[ "$(in_root dpkg-query -W -f '${Version}' "$pkg")" = 0.2.0 ] || fail "0.2.0 is not installed"
in_root test -f "/etc/apt/sources.list.d/$pkg.sources" || fail "the package added no apt source"
grep -qx "Signed-By: /usr/share/keyrings/${keyring##*/}" "$root/etc/apt/sources.list.d/$pkg.sources" ||
  fail "the apt source does not name the package's keyring: $(cat "$root/etc/apt/sources.list.d/$pkg.sources")"
version_line=$(in_root "/usr/bin/$pkg" --version)
echo "$pkg --version: $version_line"
case "$version_line" in *" 0.2.0") ;; *) fail "unexpected --version: $version_line" ;; esac
in_root dpkg -L "$pkg" >"$work/files.txt"
app_id=$(sed -n 's|^/usr/share/applications/\(.*\)\.desktop$|\1|p' "$work/files.txt")
[ -n "$app_id" ] || fail "the package has no desktop entry"

step "apt-get update through the package's own source"
in_root apt-get update --error-on=any -q
in_root apt-cache policy "$pkg" | tee "$work/policy.txt"
grep -q "$url" "$work/policy.txt" || fail "apt does not see the repository"

step "a repository signed by another key is refused"
cp -a "$repo" "$work/repo-before"
if "$src/scripts/publish-apt-repo.sh" --repo "$repo" --key "$work/other.key" "$deb030" 2>"$work/wrong-key.log"; then
  fail "the publish script signed with a key the package does not ship"
fi
cat "$work/wrong-key.log"
cmp -s "$repo/dists/stable/InRelease" "$work/repo-before/dists/stable/InRelease" ||
  fail "the refused publish changed InRelease"
# Forge: the same indexes with 0.3.0, signed by the other key.
rm -rf "$work/forged" && cp -a "$repo" "$work/forged"
"$src/scripts/publish-apt-repo.sh" --repo "$work/forged" --key "$work/test.key" "$deb030" >/dev/null
gpg --batch --quiet --import "$work/other.key" 2>/dev/null
other=$(gpg --batch --with-colons --list-secret-keys "another key" | awk -F: '$1 == "fpr" { print $10; exit }')
gpg --batch --yes --quiet --pinentry-mode loopback --passphrase '' --local-user "$other" \
    --clearsign -o "$work/forged/dists/stable/InRelease" "$work/forged/dists/stable/Release"
rm -f "$work/forged/dists/stable/Release.gpg"
mv "$repo" "$work/repo-good" && mv "$work/forged" "$repo"
if in_root apt-get update --error-on=any -q >"$work/forged-update.log" 2>&1; then
  cat "$work/forged-update.log"; fail "apt accepted a repository signed by another key"
fi
grep -E "NO_PUBKEY|not signed|is not signed|signatures were invalid" "$work/forged-update.log" ||
  { cat "$work/forged-update.log"; fail "apt failed, but not on the signature"; }
in_root apt-get install -y -q --only-upgrade "$pkg" >/dev/null 2>&1 || true
[ "$(in_root dpkg-query -W -f '${Version}' "$pkg")" = 0.2.0 ] || fail "a forged repository changed the installed version"
rm -rf "$repo" && mv "$work/repo-good" "$repo"

step "publish 0.3.0; apt-get update && apt-get upgrade"
"$src/scripts/publish-apt-repo.sh" --repo "$repo" --key "$work/test.key" "$deb030"
in_root apt-get update --error-on=any -q
in_root apt-get upgrade -y -q
[ "$(in_root dpkg-query -W -f '${Version}' "$pkg")" = 0.3.0 ] || fail "apt-get upgrade did not bring 0.3.0"
changelog=$(zcat "$root/usr/share/doc/$pkg/changelog.gz" | sed -n 1p)
echo "changelog: $changelog"
case "$changelog" in "$pkg (0.3.0) "*) ;; *) fail "the installed changelog is not 0.3.0's" ;; esac
policy=$(in_root apt-cache policy "$pkg")
grep -q 'Installed: 0.3.0' <<<"$policy" || fail "apt-cache policy does not show 0.3.0 installed: $policy"

step "apt-get purge leaves nothing behind"
in_root apt-get purge -y -q "$pkg"
if in_root dpkg-query -W -f '${db:Status-Status}' "$pkg" 2>/dev/null | grep -qv not-installed; then
  fail "$pkg is still known to dpkg: $(in_root dpkg-query -W -f '${db:Status-Status}' "$pkg")"
fi
while IFS= read -r f; do
  [ -d "$root$f" ] && continue  # folders shared with other packages stay
  [ -e "$root$f" ] || [ -L "$root$f" ] && fail "left behind: $f"
done <"$work/files.txt"
for f in "/etc/apt/sources.list.d/$pkg.sources" "/etc/apparmor.d/$pkg" "/usr/share/doc/$pkg"; do
  [ -e "$root$f" ] && fail "left behind: $f"
done
# Every file the overlay took in since before the install, less apt's and
# dpkg's own records and the caches that triggers rebuild without the package.
snapshot >"$work/after.txt"
comm -13 "$work/before.txt" "$work/after.txt" |
  grep -Ev '^/var/(lib/apt|lib/dpkg|cache|log)/' |
  grep -Ev '^/usr/share/(applications/mimeinfo\.cache|icons/hicolor/icon-theme\.cache)$' >"$work/left.txt" || true
if [ -s "$work/left.txt" ]; then
  cat "$work/left.txt"; fail "files left behind after purge"
fi
for cache in /usr/share/applications/mimeinfo.cache /usr/share/icons/hicolor/icon-theme.cache; do
  if [ -f "$work/ovl/upper$cache" ] && grep -qF "$app_id" "$work/ovl/upper$cache"; then
    fail "$cache still names the package's files"
  fi
done

kill $server_pid 2>/dev/null || true
echo
echo "apt update test passed in $(( $(date +%s) - start )) s"
