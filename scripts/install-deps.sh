#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the demo need.
# Idempotent: only missing packages are installed, and the package lists are
# refreshed only when something must be installed. Works as root or via sudo.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang clang-format
  libclang-rt-14-dev
  # Qt 6
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools
  libqt6svg6 qt6-l10n-tools
  # common / state / service
  libssl-dev libsecret-1-dev libglib2.0-dev libplist-dev
  libcpp-httplib-dev libsqlite3-dev nlohmann-json3-dev
  # media
  libspeexdsp-dev libbcg729-dev portaudio19-dev libmpg123-dev
  libasound2-dev libasound2-plugins libpulse-dev
  # tests
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  dbus dbus-x11 gnome-keyring libsecret-tools
  pulseaudio pulseaudio-utils alsa-utils
  espeak-ng sox python3 iproute2
  # GUI look and demo
  xvfb xauth fonts-wqy-microhei imagemagick x11-utils xdotool
  # a window manager and a tray host for the tests of close, quit and the tray
  openbox trayer
  # the accessibility bus and its Python client, for what a screen reader finds
  at-spi2-core python3-pyatspi
  # the Wayland platform plugin, and a headless compositor to try it under
  qt6-wayland weston
  # resources (art rendered from SVG, key tones) and the Debian package
  librsvg2-bin lame dpkg-dev desktop-file-utils appstream
)

# One dpkg-query for the whole list (one per package takes seconds on a busy machine).
declare -A installed=()
while read -r status name; do
  [ "$status" = ii ] && installed[$name]=1
done < <(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${PACKAGES[@]}" 2>/dev/null || true)
missing=()
for p in "${PACKAGES[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  SUDO=(sudo -E)
fi

echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
