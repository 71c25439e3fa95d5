#!/usr/bin/env bash
# Runs the decoder tests of the optimised build under valgrind's memcheck:
# any invalid access, use of uninitialised memory or leak fails the run.
#   scripts/valgrind.sh [TEST-PROGRAM-NAME...]   (default: every test_decode_* program)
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
[ ${#failed[@]} -eq 0 ] || { echo "valgrind found problems in: ${failed[*]}" >&2; exit 1; }
echo "every program ran clean under valgrind" >&2
