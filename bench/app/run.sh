#!/bin/sh
# Builds release binaries and runs every benchmark: the content server and relay benchmarks
# (bench/assets, bench/relay), then the whole application against Chromium --app for each of
# the four web view settings. Prints one table; also writes it to build-bench/bench-table.md.
#   ./bench/app/run.sh [--runs N] [--quick]      (--quick: the shipped settings only, 3 runs)
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
B="$ROOT/build-bench"
RUNS=7
ALL=1
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) RUNS=$2; shift 2 ;;
    --quick) RUNS=3; ALL=0; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
OUT="$B/bench-out"
mkdir -p "$OUT" "$B/variants"
[ -d "$ROOT/node_modules/ws" ] || (cd "$ROOT" && npm ci --no-audit --no-fund)

configure() {
  cmake -S "$ROOT" -B "$B" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMBER_BENCH=ON "$@" >"$OUT/configure.log"
}
cached() { sed -n "s/^$1:[A-Z]*=//p" "$B/CMakeCache.txt"; }

# The shipped settings: the project's defaults, whatever they are now.
configure -UTAMBER_HARDWARE_ACCELERATION -UTAMBER_CACHE_MODEL -UTAMBER_ASSET_STORE
cmake --build "$B" --target tamber-stock >"$OUT/build.log" 2>&1 || { tail -30 "$OUT/build.log"; exit 1; }
for t in assets_bench relay_bench; do
  if cmake --build "$B" --target help | grep -q "^$t:"; then
    cmake --build "$B" --target $t >>"$OUT/build.log" 2>&1 || echo "$t did not build; see $OUT/build.log" >&2
  fi
done
SHIP="$(cached TAMBER_HARDWARE_ACCELERATION)/$(cached TAMBER_CACHE_MODEL)"
cp "$B/tamber-stock" "$B/variants/tamber-stock-$(echo "$SHIP" | tr / -)"
set -- --app "$SHIP=$B/variants/tamber-stock-$(echo "$SHIP" | tr / -)"

# Component benchmarks first, while the machine is quiet.
: >"$OUT/components.txt"
if [ -x "$B/bench/assets/assets_bench" ]; then
  "$B/bench/assets/assets_bench" --benchmark_filter='^(serve_all|read_disk_all)$' \
    --benchmark_min_time=1 --benchmark_color=false >"$OUT/assets.txt" 2>&1 || true
  cat "$OUT/assets.txt" >>"$OUT/components.txt"
fi
if [ -x "$B/bench/relay/relay_bench" ]; then
  "$B/bench/relay/relay_bench" >"$OUT/relay.txt" 2>&1 || true
  cat "$OUT/relay.txt" >>"$OUT/components.txt"
fi
node "$ROOT/bench/app/components.mjs" "$OUT/components.txt" >"$OUT/components.md"

if [ "$ALL" = 1 ]; then
  for hw in NEVER ALWAYS; do
    for cache in DOCUMENT_VIEWER WEB_BROWSER; do
      [ "$hw/$cache" = "$SHIP" ] && continue
      configure -DTAMBER_HARDWARE_ACCELERATION=$hw -DTAMBER_CACHE_MODEL=$cache
      cmake --build "$B" --target tamber-stock >>"$OUT/build.log" 2>&1 || { tail -30 "$OUT/build.log"; exit 1; }
      cp "$B/tamber-stock" "$B/variants/tamber-stock-$hw-$cache"
      set -- "$@" --app "$hw/$cache=$B/variants/tamber-stock-$hw-$cache"
    done
  done
  # Leave the build folder at the shipped settings.
  configure -UTAMBER_HARDWARE_ACCELERATION -UTAMBER_CACHE_MODEL
  cmake --build "$B" --target tamber-stock >>"$OUT/build.log" 2>&1
fi

node "$ROOT/bench/app/bench.mjs" --runs "$RUNS" "$@" --extra "$OUT/components.md" --out "$B/bench-table.md"
echo
echo "Component benchmark output: $OUT/assets.txt, $OUT/relay.txt"
