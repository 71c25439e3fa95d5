#!/usr/bin/env bash
# The main job end to end: installs what is missing, builds the two programs
# of the release configuration (the tests and benchmarks are left to
# scripts/test.sh), converts the sample pictures into out/samples.vtl and
# writes its frames to out/frames/ as PNG files, so they can be looked at.
# Usage: scripts/convert-samples.sh   (run from anywhere)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh build
cmake --preset release
# vantoreel-cli does the work; the desktop program is built beside it, as the
# preset configures it.
targets=(vantoreel-cli)
if grep -q '^VT_BUILD_APP:BOOL=ON' build/release/CMakeCache.txt; then
  targets+=(vantoreel)
fi
cmake --build --preset release --target "${targets[@]}"

cli="$root/build/release/src/cli/vantoreel-cli"
mkdir -p out
rm -rf out/frames
shopt -s nullglob
pictures=(samples/*)
"$cli" convert -o out/samples.vtl "${pictures[@]}"
"$cli" info out/samples.vtl
"$cli" extract out/samples.vtl out/frames
echo "frames written to out/frames/:"
ls out/frames
