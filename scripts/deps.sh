#!/usr/bin/env bash
# Installs Debian packages: "app" for building and running, "test" for the test suites too.
set -euo pipefail
kind=${1:-app}
app_pkgs=(cmake ninja-build g++ pkg-config ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev nlohmann-json3-dev libbrotli-dev
  zlib1g-dev libssl-dev libpng-dev
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav)
test_pkgs=(googletest libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  chromium xvfb xauth openbox x11-utils xdotool wmctrl binutils-mingw-w64-x86-64 dbus-x11 imagemagick)
pkgs=("${app_pkgs[@]}")
[ "$kind" = test ] && pkgs+=("${test_pkgs[@]}")
command -v node >/dev/null 2>&1 || pkgs+=(nodejs)
command -v npm >/dev/null 2>&1 || pkgs+=(npm)

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
