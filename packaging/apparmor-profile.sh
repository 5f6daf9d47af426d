#!/bin/sh
# Puts the program's AppArmor profile in place and loads it, where this
# system's AppArmor understands it, or takes it away again.
#
#   apparmor-profile install <profile file>   (cmake --install; the .deb's postinst)
#   apparmor-profile remove <profile name>    (the .deb's prerm)
#
# The profile's one rule, `userns`, is AppArmor 4's. AppArmor 3's parser
# (Debian 12) rejects it, and a profile in /etc/apparmor.d that the parser
# rejects makes the loading of every profile report failure at each boot.
# So the profile goes there only when this system's parser compiles it.
# Never fails: without the profile the program still runs, its web content
# without the sandbox where AppArmor would refuse it (the program says so).
set -u

DIR=/etc/apparmor.d
say() { echo "AppArmor profile: $*" >&2; }

parser() {
  for p in "$(command -v apparmor_parser 2>/dev/null)" /sbin/apparmor_parser /usr/sbin/apparmor_parser; do
    if [ -n "$p" ] && [ -x "$p" ]; then
      echo "$p"
      return 0
    fi
  done
  return 1
}

# Whether the running kernel enforces AppArmor (its profiles can be loaded now).
kernel_apparmor() { [ -d /sys/kernel/security/apparmor ]; }

install_profile() {
  profile=$1
  name=$(basename "$profile")
  [ -d "$DIR" ] || exit 0  # no AppArmor here: nothing to grant
  if ! p=$(parser); then
    say "not installed: AppArmor's parser (apparmor_parser) is not installed"
    exit 0
  fi
  if ! "$p" --skip-kernel-load --skip-cache --quiet "$profile" >/dev/null 2>&1; then
    say "not installed: this AppArmor does not know its rules (AppArmor 4 does), and needs none"
    exit 0
  fi
  if ! cp "$profile" "$DIR/$name" 2>/dev/null; then
    say "not installed: cannot write $DIR/$name; as root: $0 install $profile"
    exit 0
  fi
  say "installed as $DIR/$name"
  if kernel_apparmor && ! "$p" --replace --skip-read-cache --write-cache "$DIR/$name"; then
    say "could not load $DIR/$name now; it is loaded at the next start of AppArmor"
  fi
  exit 0
}

remove_profile() {
  name=$1
  [ -f "$DIR/$name" ] || exit 0
  if kernel_apparmor && p=$(parser); then
    "$p" --remove "$DIR/$name" >/dev/null 2>&1 || true
  fi
  rm -f "$DIR/$name"
  exit 0
}

case "${1:-}" in
  install) [ $# -eq 2 ] && install_profile "$2" ;;
  remove) [ $# -eq 2 ] && remove_profile "$2" ;;
esac
echo "usage: $0 install <profile file> | remove <profile name>" >&2
exit 2
