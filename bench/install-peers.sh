#!/bin/sh
# Installs what `bench/startup.sh --peers` compares nilo-ai with beyond the
# bare WebKitGTK window: Debian's chromium, and certutil (libnss3-tools), with
# which the benchmark makes Chromium trust the test CA in its own NSS store.
# A set-up step for a measuring machine only: neither CI nor
# scripts/install-deps.sh installs a browser.
set -eu
if [ "$(id -u)" -ne 0 ]; then
  exec sudo "$0" "$@"
fi
apt-get update
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends chromium libnss3-tools
chromium --version
