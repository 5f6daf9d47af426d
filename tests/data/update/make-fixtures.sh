#!/bin/sh
# Regenerates the minisign fixtures of the updater tests with Debian's minisign.
# The secret keys live only in a temporary folder: the committed files are the
# public keys, the signed data and the signature files.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

minisign -G -W -f -p "$here/key-a.pub" -s "$tmp/a.key" >/dev/null </dev/null
minisign -G -W -f -p "$here/key-b.pub" -s "$tmp/b.key" >/dev/null </dev/null
printf 'Nilo AI update package fixture\n' >"$here/data.bin"

sign() { # <seckey> <sigfile> <trusted comment> [minisign flags...]
  key=$1 out=$2 comment=$3
  shift 3
  minisign -S "$@" -s "$tmp/$key" -m "$here/data.bin" -x "$here/$out" -t "$comment" </dev/null >/dev/null
}
sign a.key data.prehashed.minisig "$(printf 'timestamp:1767225600\tfile:data.bin\tversion:0.3.0')"
sign a.key data.legacy.minisig "$(printf 'timestamp:1767225600\tfile:data.bin\tversion:v0.3.0')" -l
sign a.key data.noversion.minisig "timestamp:1767225600	file:data.bin	hashed"
sign b.key data.other-key.minisig "$(printf 'timestamp:1767225600\tfile:data.bin\tversion:0.3.0')"
