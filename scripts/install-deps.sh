#!/usr/bin/env bash
# Installs every Debian package the build, the application and the tests need.
# Idempotent: safe to run again; apt skips what is already installed.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  exec sudo -E "$0" "$@"
fi

export DEBIAN_FRONTEND=noninteractive
packages=(
  # toolchain
  build-essential cmake pkg-config git ca-certificates
  # window, web view, menus, dialogs, D-Bus
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # the web content's sandbox, which WebKit starts through these programs
  bubblewrap xdg-dbus-proxy
  # HTTP client, crypto, archives, JSON, IDNA
  libcurl4-openssl-dev libsodium-dev libarchive-dev nlohmann-json3-dev libicu-dev
  # fuzz targets: clang with libFuzzer and the sanitizer runtimes
  clang libclang-rt-14-dev
  # unit tests
  libgtest-dev libgmock-dev googletest
  # runs the page scripts in the unit tests (skipped without it)
  nodejs
  # end-to-end tests
  xvfb xauth dbus dbus-x11 at-spi2-core xdotool x11-utils util-linux iproute2
  python3 python3-pytest python3-pyatspi python3-gi gir1.2-glib-2.0 curl
  # the e2e harness's own stand-in window (GTK + WebKit through GObject introspection)
  gir1.2-gtk-3.0 gir1.2-webkit2-4.1
  minisign openssl imagemagick policykit-1
  # the update fault tests kill the installing process at each file-system call
  strace
  # desktop integration: checks of the installed entry and metainfo, the .deb
  # (dpkg-shlibdeps), and links opened as a browser would (xdg-open, xdg-mime)
  desktop-file-utils appstream dpkg-dev file xdg-utils
  # the .deb's checks (lintian) and the apt repository the release publishes
  # and the package tests install from (apt-ftparchive, gpg, gpgv)
  lintian apt-utils gnupg gpgv
  # a window manager for the full-screen tests (the others run without one)
  openbox
  # a headless Wayland compositor (weston's headless backend; its debug
  # scene graph and screenshooter) for the tests that run on Wayland too
  weston
  # microphone and camera: GStreamer's capture sources (PulseAudio plugin) and
  # a sound server with a silent source for the media tests
  gstreamer1.0-plugins-good pulseaudio pulseaudio-utils
  # spell checking: an English dictionary, the fallback language
  hunspell-en-us
)
apt-get update -q
apt-get install -y -q --no-install-recommends "${packages[@]}"
