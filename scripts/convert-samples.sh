#!/usr/bin/env bash
# The main job end to end: installs what is missing, builds the release
# configuration, converts the sample pictures into out/samples.vtl and writes
# its frames to out/frames/ as PNG files, so they can be looked at.
# Usage: scripts/convert-samples.sh   (run from anywhere)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh build
cmake --preset release
cmake --build --preset release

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
