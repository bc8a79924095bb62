#!/bin/sh
# Builds the release binary with the shipped settings and runs the soak (10 minutes unless
# --seconds N is given); writes the figures to build-bench/soak.md as well.
#   ./bench/app/soak.sh [--seconds N] [--max-mib M] [--no-navigations] [--no-chromium]
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
B="$ROOT/build-bench"
[ -d "$ROOT/node_modules/ws" ] || (cd "$ROOT" && npm ci --no-audit --no-fund)
cmake -S "$ROOT" -B "$B" -G Ninja -DCMAKE_BUILD_TYPE=Release -UTAMBER_HARDWARE_ACCELERATION -UTAMBER_CACHE_MODEL >/dev/null
cmake --build "$B" --target tamber-stock >/dev/null
node "$ROOT/bench/app/soak.mjs" --exe "$B/tamber-stock" --out "$B/soak.md" "$@"
