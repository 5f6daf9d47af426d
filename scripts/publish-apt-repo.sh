#!/usr/bin/env bash
# Adds .deb packages to the signed apt repository that the package's own apt
# source points at, and signs the repository, with Debian's own tools
# (apt-ftparchive for the indexes, gpg for the signatures).
#
# usage: publish-apt-repo.sh --repo DIR --key SECRET_KEY [--passphrase-file FILE]
#                            PACKAGE.deb...
#
#   --repo DIR             the repository's folder (created when missing); it is
#                          served as the URL of the package's apt source
#   --key SECRET_KEY       the ASCII-armoured secret half of the repository's
#                          signing key; imported into a throw-away keyring only
#   --passphrase-file FILE the key's passphrase, when it has one
#
# Layout (Debian's): pool/main/<p>/<package>/<file>.deb, and
# dists/stable/{InRelease,Release,Release.gpg} over
# dists/stable/main/binary-<arch>/Packages{,.gz}. Packages already published
# stay (every version in the pool is listed); a file name already in the pool
# must hold the same bytes, since apt clients cache by name and hash.
#
# Before the indexes are replaced, the new signature is checked with the key
# that the newest package itself ships in /usr/share/keyrings: a repository
# that its packages would refuse is not published.
#
# Upload the result in order: pool/ first, then dists/ (InRelease last).
set -euo pipefail

suite=stable
component=main
origin="Vozoza"
label="Nilo AI"

die() { echo "publish-apt-repo: $*" >&2; exit 1; }

repo="" key="" passphrase_file=""
debs=()
while [ $# -gt 0 ]; do
  case "$1" in
    --repo) repo=${2:?}; shift 2 ;;
    --key) key=${2:?}; shift 2 ;;
    --passphrase-file) passphrase_file=${2:?}; shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    --*) die "unknown option $1" ;;
    *) debs+=("$1"); shift ;;
  esac
done
[ -n "$repo" ] || die "--repo is required"
[ -n "$key" ] || die "--key is required"
[ -r "$key" ] || die "cannot read the signing key $key"
[ ${#debs[@]} -gt 0 ] || die "no .deb given"
for tool in dpkg-deb apt-ftparchive gpg gpgv gzip; do
  command -v "$tool" >/dev/null || die "$tool is missing (apt-get install apt-utils gnupg gpgv dpkg)"
done

work=$(mktemp -d)
trap 'gpgconf --homedir "$work/gnupg" --kill all >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
mkdir -m 700 "$work/gnupg"
export GNUPGHOME="$work/gnupg"

# Import the key; sign with the one signing key it holds.
gpg --batch --quiet --import "$key" 2>/dev/null || die "$key is not a readable OpenPGP secret key"
fpr=$(gpg --batch --with-colons --list-secret-keys | awk -F: '$1 == "fpr" { print $10; exit }')
[ -n "$fpr" ] || die "$key holds no secret key"
sign_opts=(--batch --yes --pinentry-mode loopback --local-user "$fpr" --digest-algo SHA512)
if [ -n "$passphrase_file" ]; then
  sign_opts+=(--passphrase-file "$passphrase_file")
else
  sign_opts+=(--passphrase "")
fi

mkdir -p "$repo"
repo=$(cd "$repo" && pwd)

# Into the pool. Fields come from the package, never from its file name.
newest="" newest_version=""
for deb in "${debs[@]}"; do
  [ -f "$deb" ] || die "no such package: $deb"
  name=$(dpkg-deb --field "$deb" Package) || die "$deb is not a Debian package"
  version=$(dpkg-deb --field "$deb" Version)
  arch=$(dpkg-deb --field "$deb" Architecture)
  case "$name" in ''|*[!a-z0-9.+-]*) die "$deb: bad package name '$name'" ;; esac
  case "$version" in ''|*[!A-Za-z0-9.+~:-]*) die "$deb: bad version '$version'" ;; esac
  case "$arch" in ''|*[!a-z0-9-]*) die "$deb: bad architecture '$arch'" ;; esac
  dir="pool/$component/${name:0:1}/$name"
  file="${name}_${version#*:}_${arch}.deb"
  mkdir -p "$repo/$dir"
  if [ -e "$repo/$dir/$file" ]; then
    cmp -s "$deb" "$repo/$dir/$file" || die "$dir/$file is already published with other contents"
  else
    cp "$deb" "$repo/$dir/.$file.tmp"
    mv "$repo/$dir/.$file.tmp" "$repo/$dir/$file"
  fi
  if [ -z "$newest" ] || dpkg --compare-versions "$version" gt "$newest_version"; then
    newest=$deb newest_version=$version
  fi
done

# The indexes, built in a scratch copy of dists/ and moved in place at the end.
dist="$work/dists/$suite"
archs=()
while IFS= read -r arch; do archs+=("$arch"); done < <(
  find "$repo/pool" -name '*.deb' -print0 | xargs -0 -n1 dpkg-deb --field | sed -n 's/^Architecture: //p' | sort -u)
for arch in "${archs[@]}"; do
  [ "$arch" = all ] && continue
  out="$dist/$component/binary-$arch"
  mkdir -p "$out"
  (cd "$repo" && apt-ftparchive --arch "$arch" packages "pool/$component") >"$out/Packages"
  gzip -9 -n -c "$out/Packages" >"$out/Packages.gz"
done
arch_list=$(printf '%s\n' "${archs[@]}" | grep -vx all | tr '\n' ' ' | sed 's/ $//')
[ -n "$arch_list" ] || die "no architecture-specific package in the pool"
(cd "$dist" && apt-ftparchive \
  -o APT::FTPArchive::Release::Origin="$origin" \
  -o APT::FTPArchive::Release::Label="$label" \
  -o APT::FTPArchive::Release::Suite="$suite" \
  -o APT::FTPArchive::Release::Codename="$suite" \
  -o APT::FTPArchive::Release::Architectures="$arch_list" \
  -o APT::FTPArchive::Release::Components="$component" \
  release .) >"$work/Release"
mv "$work/Release" "$dist/Release"
gpg "${sign_opts[@]}" --clearsign --output "$dist/InRelease" "$dist/Release"
gpg "${sign_opts[@]}" --armor --detach-sign --output "$dist/Release.gpg" "$dist/Release"

# The check with the key the packages ship.
mkdir "$work/shipped"
dpkg-deb --fsys-tarfile "$newest" | tar -x -C "$work/shipped" --wildcards './usr/share/keyrings/*' 2>/dev/null ||
  die "$newest ships no key in /usr/share/keyrings"
shipped=$(find "$work/shipped/usr/share/keyrings" -type f | head -n1)
gpg --batch --quiet --dearmor <"$shipped" >"$work/shipped.gpg" 2>/dev/null || cp "$shipped" "$work/shipped.gpg"
gpgv --quiet --keyring "$work/shipped.gpg" "$dist/InRelease" 2>/dev/null ||
  die "the key that $newest ships (${shipped#"$work/shipped"}) does not verify the repository's signature: wrong --key?"
gpgv --quiet --keyring "$work/shipped.gpg" "$dist/Release.gpg" "$dist/Release" 2>/dev/null ||
  die "Release.gpg does not verify"

# Indexes and signatures in place, the signed files last.
mkdir -p "$repo/dists/$suite"
for arch in "${archs[@]}"; do
  [ "$arch" = all ] && continue
  rm -rf "$repo/dists/$suite/$component/binary-$arch.new"
  mkdir -p "$repo/dists/$suite/$component"
  cp -r "$dist/$component/binary-$arch" "$repo/dists/$suite/$component/binary-$arch.new"
  rm -rf "$repo/dists/$suite/$component/binary-$arch"
  mv "$repo/dists/$suite/$component/binary-$arch.new" "$repo/dists/$suite/$component/binary-$arch"
done
for f in Release Release.gpg InRelease; do
  cp "$dist/$f" "$repo/dists/$suite/.$f.new"
  mv "$repo/dists/$suite/.$f.new" "$repo/dists/$suite/$f"
done
echo "published $repo: $(printf '%s ' "${debs[@]##*/}")(suite $suite, key $fpr)"
