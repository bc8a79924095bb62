#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every suite: C++ unit tests
# (normal and ASan+UBSan), a bounded fuzz run, browser tests and end-to-end tests under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
scripts/deps.sh test
# Debian 12's own Node is 18: then the tests run on a pinned one of the project's own.
node_bin=$(scripts/node.sh)
[ -z "$node_bin" ] || export PATH="$node_bin:$PATH"
npm ci --no-audit --no-fund --loglevel=error
# A login session's soft limit of 1024 open files is too few for the tests that hold both ends
# of 512 connections in one process: take the hard limit.
ulimit -Sn "$(ulimit -Hn)" 2>/dev/null || true

echo "== build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMBER_TESTS=ON >/dev/null
cmake --build build -j"$jobs"
echo "== unit tests"
(cd build && ctest -L unit -j"$jobs" --output-on-failure)
(cd build && xvfb-run -a ctest -L display --output-on-failure)

echo "== unit tests with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAMBER_SANITIZE=ON \
  -DTAMBER_WITH_GTK=OFF -DTAMBER_TESTS=ON >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest -L unit -j"$jobs" --output-on-failure)

if [ -x scripts/fuzz.sh ]; then
  echo "== fuzzing (bounded)"
  scripts/fuzz.sh
fi

echo "== browser tests"
node --test --test-concurrency=4 tests/web/

echo "== end-to-end tests"
TAMBER_EXE="$PWD/build/tamber-stock" node --test --test-concurrency=1 tests/e2e/
