#!/usr/bin/env bash
# Starts the desktop program on a virtual X display (Xvfb), takes a picture of
# the screen once the dialog is up, and ends the program.
#   scripts/app-screenshot.sh [OUT.png]      (default: out/vantoreel-dialog.png)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-out/vantoreel-dialog.png}

scripts/install-deps.sh build tools
cmake --preset release >/dev/null
cmake --build --preset release --target vantoreel

mkdir -p "$(dirname "$out")"
shot=$(mktemp --suffix=.xwd)
trap 'rm -f "$shot"' EXIT
xvfb-run -a -s "-screen 0 640x400x24" bash -c '
  build/release/src/app/vantoreel &
  pid=$!
  sleep 3
  xwd -root -silent > "$1"
  kill "$pid"
' _ "$shot"
convert "$shot" "$out"
echo "$out"
