#!/usr/bin/env bash
# A bounded libFuzzer run over the content server's request-path handling and lookup.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${TAMBER_FUZZ_SECONDS:-30}
cmake -S . -B build-fuzz -G Ninja -DTAMBER_WITH_GTK=OFF -DTAMBER_FUZZ=ON -DTAMBER_SANITIZE=ON \
  -DTAMBER_TESTS=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTAMBER_FUZZ_SECONDS="$seconds" >/dev/null
cmake --build build-fuzz --target assets_fuzz
(cd build-fuzz && ctest -L fuzz --output-on-failure)
