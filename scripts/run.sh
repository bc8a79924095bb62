#!/usr/bin/env bash
# Installs what the application needs, builds it and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh app
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMBER_TESTS=OFF >/dev/null
cmake --build build --target tamber-stock
exec build/tamber-stock
