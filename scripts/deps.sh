#!/usr/bin/env bash
# Installs Debian packages: "app" for building and running, "test" for the test suites too.
# Runs as any user: only apt-get goes through sudo, and only when something is missing.
set -euo pipefail
kind=${1:-app}
app_pkgs=(cmake ninja-build g++ pkg-config ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev nlohmann-json3-dev libbrotli-dev
  zlib1g-dev libssl-dev libpng-dev
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav)
test_pkgs=(googletest libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  chromium xvfb xauth openbox x11-utils xdotool wmctrl binutils-mingw-w64-x86-64 dbus-x11 imagemagick
  at-spi2-core python3-gi gir1.2-atspi-2.0 python3-xlib weston mutter)
pkgs=("${app_pkgs[@]}")
if [ "$kind" = test ]; then
  pkgs+=("${test_pkgs[@]}")
  # The test command brings its own Node where this one is older than it needs (scripts/node.sh);
  # Debian's npm is enough to fetch that.
  command -v node >/dev/null 2>&1 || pkgs+=(nodejs)
  command -v npm >/dev/null 2>&1 || pkgs+=(npm)
fi

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "deps.sh: these Debian packages are missing: ${missing[*]}" >&2
    echo "deps.sh: installing them needs root: install sudo (with a sudoers entry for $(id -un))," \
      "or run 'apt-get install ${missing[*]}' as root, then run this command again" >&2
    exit 1
  fi
  echo "deps.sh: installing ${missing[*]} with sudo" >&2
  SUDO=(sudo)
fi
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
