#!/bin/sh
# Runs a test program so that it trusts a throw-away test CA, without any TLS
# bypass in the program: in a private mount namespace the system CA bundle
# (/etc/ssl/certs/ca-certificates.crt) is bind-mounted with a copy that adds
# the test CA, and a tmpfs is mounted for tests that need a second filesystem.
#
# The program sees:
#   NILO_TEST_TLS_DIR  server.crt/key (localhost, 127.0.0.1; signed by the CA),
#                      wrongname.crt/key (signed by the CA for another name),
#                      untrusted.crt/key (self-signed), ca.crt
#   NILO_TEST_TMPFS    an empty tmpfs, world-writable like /tmp
#
# Needs root (CI runs as root) for unshare and mount; otherwise the program
# runs as is and the tests that need these skip themselves.
#
# usage: run-with-test-ca.sh <program> [args...]
set -eu

bundle=/etc/ssl/certs/ca-certificates.crt

if [ "${NILO_TEST_NS_STAGE:-}" = inner ]; then
  unset NILO_TEST_NS_STAGE
  mount --bind "$NILO_TEST_WORK/bundle.crt" "$bundle"
  mount -t tmpfs -o size=512m,mode=1777 nilo-test-tmpfs "$NILO_TEST_WORK/tmpfs"
  export NILO_TEST_TMPFS="$NILO_TEST_WORK/tmpfs"
  unset NILO_TEST_WORK
  exec "$@"
fi

# Listing the tests needs none of this.
case " $* " in *" --gtest_list_tests "*) exec "$@" ;; esac

if [ "$(id -u)" -ne 0 ] || [ ! -f "$bundle" ] || ! unshare -m --propagation private true 2>/dev/null; then
  exec "$@"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
mkdir "$work/tls" "$work/tmpfs"
chmod 755 "$work" "$work/tls"
tls=$work/tls

ec() { echo "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"; }
# shellcheck disable=SC2046
openssl req -x509 $(ec) -keyout "$tls/ca.key" -out "$tls/ca.crt" -days 2 -subj "/CN=Nilo test CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null

leaf() { # <name> <subjectAltName>
  # shellcheck disable=SC2046
  openssl req $(ec) -keyout "$tls/$1.key" -out "$tls/$1.csr" -subj "/CN=$1" 2>/dev/null
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$2" >"$tls/$1.ext"
  openssl x509 -req -in "$tls/$1.csr" -CA "$tls/ca.crt" -CAkey "$tls/ca.key" -CAcreateserial \
    -out "$tls/$1.crt" -days 2 -extfile "$tls/$1.ext" 2>/dev/null
}
leaf server "DNS:localhost,IP:127.0.0.1"
leaf wrongname "DNS:update.example.invalid"
# shellcheck disable=SC2046
openssl req -x509 $(ec) -keyout "$tls/untrusted.key" -out "$tls/untrusted.crt" -days 2 -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" 2>/dev/null
chmod 644 "$tls"/*

cat "$bundle" "$tls/ca.crt" >"$work/bundle.crt"

rc=0
NILO_TEST_NS_STAGE=inner NILO_TEST_WORK=$work NILO_TEST_TLS_DIR=$tls \
  unshare -m --propagation private /bin/sh "$0" "$@" || rc=$?
exit $rc
