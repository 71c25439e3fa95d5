#!/usr/bin/env bash
# Runs the decoder tests of the optimised build, and the command line
# converting the samples on several threads, under valgrind's memcheck: any
# invalid access, use of uninitialised memory or leak fails the run.
#   scripts/valgrind.sh [TEST-PROGRAM-NAME...]   (default: every test_decode_* program
#                                                 and vantoreel-cli)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh build tools
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

supp=$PWD/scripts/valgrind.supp
cd build/release/tests
if [ $# -gt 0 ]; then programs=("$@"); else mapfile -t programs < <(ls test_decode_* | grep -v '\.cmake$'); fi
failed=()
for p in "${programs[@]}"; do
  log=$(mktemp)
  start=$SECONDS
  if valgrind --quiet --error-exitcode=99 --suppressions="$supp" --leak-check=full --show-leak-kinds=definite,indirect \
       --errors-for-leak-kinds=definite,indirect "./$p" --gtest_brief=1 >"$log" 2>&1; then
    echo "$p: clean ($((SECONDS - start)) s)"
  else
    tail -n 60 "$log" >&2
    echo "$p: FAILED" >&2
    failed+=("$p")
  fi
  rm -f "$log"
done
if [ $# -eq 0 ]; then
  out=$(mktemp -d)
  log=$(mktemp)
  start=$SECONDS
  if valgrind --quiet --error-exitcode=99 --suppressions="$supp" --leak-check=full --show-leak-kinds=definite,indirect \
       --errors-for-leak-kinds=definite,indirect ../src/cli/vantoreel-cli convert -q -j 2 -o "$out/samples.vtl" \
       ../../../samples/* >"$log" 2>&1 && [ -s "$out/samples.vtl" ]; then
    echo "vantoreel-cli convert: clean ($((SECONDS - start)) s)"
  else
    tail -n 60 "$log" >&2
    echo "vantoreel-cli convert: FAILED" >&2
    failed+=("vantoreel-cli")
  fi
  rm -rf "$out" "$log"
fi
[ ${#failed[@]} -eq 0 ] || { echo "valgrind found problems in: ${failed[*]}" >&2; exit 1; }
echo "every program ran clean under valgrind" >&2
