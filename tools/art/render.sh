#!/bin/sh
# Renders the front end's images from their vector sources. The PNGs are committed, so
# only a change of artwork needs this (rsvg-convert from librsvg2-bin).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out="$here/../../dist/assets"
mkdir -p "$out/appicons" "$out/icons"
render() { rsvg-convert --width "$2" --height "$3" --format png --output "$4" "$here/$1"; }
render app-icon.svg 512 512 "$out/appicons/tamber-stock-512.png"
render app-icon.svg 180 180 "$out/appicons/tamber-stock-180.png"
render stock-icon.svg 256 256 "$out/icons/stock.png"
render logo-word-white.svg 400 81 "$out/logo-word-white.png"
render logo-mark-white.svg 291 64 "$out/logo-mark-white.png"
