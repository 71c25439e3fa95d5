#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the optimised and the
# sanitizer (ASan + UBSan) configurations, and runs the whole suite in both,
# then replays the fuzz seeds and regression inputs in the sanitizer build.
# The optimised build is also installed into a temporary folder and checked
# there (scripts/test-install.sh), and the command line and the tests that
# compare pictures and reels are built for arm64 and run under emulation
# (scripts/test-arm64.sh).
# Tests that read the outside corpus (../shared/corpus) skip themselves when it
# is missing; with VT_REQUIRE_CORPUS=1 (as .ci/run sets) they fail instead.
#   scripts/test.sh            everything
#   scripts/test.sh release    only the optimised build's tests and the install check
#   scripts/test.sh asan       only the sanitizer build's tests
#   scripts/test.sh arm64      only the 64-bit Arm build's tests, under qemu-user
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
  release)
    run_preset release
    scripts/test-install.sh build/release
    ;;
  asan) run_preset asan ;;
  arm64) scripts/test-arm64.sh ;;
  all)
    run_preset release
    scripts/test-install.sh build/release
    run_preset asan
    # The sanitizer build carries the fuzz targets with a replay driver: every
    # seed and every kept input of fuzz/regressions/ runs once through them.
    VT_FUZZ_BUILD=build/asan scripts/fuzz.sh replay
    scripts/test-arm64.sh
    ;;
  *) echo "usage: scripts/test.sh [all|release|asan|arm64]" >&2; exit 2 ;;
esac
echo "all tests passed" >&2
