#!/usr/bin/env bash
# Starts the desktop program on a virtual X display (Xvfb) and takes pictures
# of the screen: the first screen (the main dialog right after start), the
# summary of pictures that did not load, the progress dialog while large
# pictures convert, the reel editor showing a frame of the reel they made, and
# the editor with a picture added: its frame beside the original, after a
# change of fit and dithering, with the pixel zoom pointed at the frame.
#   scripts/app-screenshot.sh [OUT.png]      (default: out/vantoreel-dialog.png)
# OUT.png is the main dialog alone; the others go beside it:
# vantoreel-first-screen.png (the whole screen), vantoreel-failures.png,
# vantoreel-progress.png, vantoreel-viewer.png and vantoreel-editor.png.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-out/vantoreel-dialog.png}
dir=$(dirname "$out")

scripts/install-deps.sh build tools
cmake --preset release >/dev/null
cmake --build --preset release -j2 --target vantoreel bench_editor

mkdir -p "$dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Pictures large enough that converting them takes a few seconds.
convert -size 4000x2500 gradient:navy-orange -swirl 200 "$work/large.bmp"
for i in $(seq 1 80); do
  ln -s "$work/large.bmp" "$work/p$i.bmp"
  echo "$work/p$i.bmp" >>"$work/list.txt"
done

# A few pictures that do not load, among good ones.
mkdir -p "$work/holiday"
printf 'this is not a picture' >"$work/holiday/notes.bmp"
: >"$work/holiday/empty.png"
head -c 4000 samples/sunset.jpg >"$work/holiday/cut-short.jpg"
printf 'GIF89a' >"$work/holiday/anim.gif"
cp samples/shapes.bmp "$work/holiday/shapes.bmp"
for f in notes.bmp shapes.bmp empty.png cut-short.jpg anim.gif missing.png; do
  echo "$work/holiday/$f" >>"$work/bad.txt"
done

xvfb-run -a -s "-screen 0 800x600x24" bash -c '
  app=build/release/src/app/vantoreel
  work=$1
  # xwd walks the windows on the screen; one that closes meanwhile fails the
  # picture, so it is taken again.
  shoot() { for i in 1 2 3 4 5; do xwd -root -silent >"$1" && return 0; sleep 0.2; done; return 1; }
  # Waits (up to 20 s) until a window of this title is on the screen.
  await() { for i in $(seq 1 100); do xwininfo -root -tree | grep -q "\"$1\"" && return 0; sleep 0.2; done; return 1; }
  $app &
  pid=$!
  sleep 3
  shoot "$work/dialog.xwd"
  kill "$pid"
  wait "$pid" || true

  # The measuring switch stands in for the file dialogs here.
  VANTOREEL_BENCH_PICTURES="$work/list.txt" VANTOREEL_BENCH_REEL="$work/show.vtl" $app &
  pid=$!
  await "Converting pictures"
  sleep 0.5
  shoot "$work/progress.xwd"
  wait "$pid"

  # The failures are told in one summary, which waits for OK.
  VANTOREEL_BENCH_PICTURES="$work/bad.txt" VANTOREEL_BENCH_REEL="$work/bad.vtl" $app &
  pid=$!
  sleep 3
  shoot "$work/failures.xwd"
  kill "$pid"
  wait "$pid" || true

  $app "$work/show.vtl" &
  pid=$!
  sleep 3
  shoot "$work/viewer.xwd"
  kill "$pid"
  wait "$pid" || true
' _ "$work"
# The editor with a preview needs a larger screen: frame, original and panel
# side by side.
xvfb-run -a -s "-screen 0 1400x820x24" bash -c '
  work=$1
  build/release/bench/bench_editor show-preview "$work/show.vtl" samples/sunset.jpg &
  pid=$!
  sleep 6
  xwd -root -silent > "$work/editor.xwd"
  kill "$pid"
  wait "$pid" || true
' _ "$work"
convert "$work/dialog.xwd" -crop 640x400+0+0 +repage "$out"
convert "$work/dialog.xwd" "$dir/vantoreel-first-screen.png"
convert "$work/failures.xwd" "$dir/vantoreel-failures.png"
convert "$work/progress.xwd" "$dir/vantoreel-progress.png"
convert "$work/viewer.xwd" "$dir/vantoreel-viewer.png"
convert "$work/editor.xwd" "$dir/vantoreel-editor.png"
echo "$out $dir/vantoreel-first-screen.png $dir/vantoreel-failures.png" \
  "$dir/vantoreel-progress.png $dir/vantoreel-viewer.png $dir/vantoreel-editor.png"
