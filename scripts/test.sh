#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the optimised and the
# sanitizer (ASan + UBSan) configurations, and runs the whole suite in both,
# then replays the fuzz seeds and regression inputs in the sanitizer build.
#   scripts/test.sh            everything
#   scripts/test.sh release    only the optimised build's tests
#   scripts/test.sh asan       only the sanitizer build's tests
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh build

jobs=$(nproc)
run_preset() {
  local preset=$1
  echo "== $preset: configure and build" >&2
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: tests" >&2
  ctest --preset "$preset" -j "$jobs"
}

what=${1:-all}
case "$what" in
  release) run_preset release ;;
  asan) run_preset asan ;;
  all)
    run_preset release
    run_preset asan
    # The sanitizer build carries the fuzz targets with a replay driver: every
    # seed and every kept input of fuzz/regressions/ runs once through them.
    VT_FUZZ_BUILD=build/asan scripts/fuzz.sh replay
    ;;
  *) echo "usage: scripts/test.sh [all|release|asan]" >&2; exit 2 ;;
esac
echo "all tests passed" >&2
