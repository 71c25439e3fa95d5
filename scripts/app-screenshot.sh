#!/usr/bin/env bash
# Starts the desktop program on a virtual X display (Xvfb) and takes pictures
# of the screen: the first screen (the main dialog right after start, with
# its Settings button), the summary of pictures that did not load or loaded
# damaged (a JPEG cut in half), the progress dialog while large pictures
# convert, the reel editor showing a frame of the reel they made, the editor
# with a picture added: its frame beside the original, after a change of fit
# and dithering, with the pixel zoom pointed at the frame; the editor during
# playback, and the editor on a long reel (a few thousand frames).
#   scripts/app-screenshot.sh [OUT.png]      (default: out/vantoreel-dialog.png)
# OUT.png is the main dialog alone; the others go beside it:
# vantoreel-first-screen.png (the whole screen), vantoreel-failures.png,
# vantoreel-progress.png, vantoreel-viewer.png, vantoreel-editor.png,
# vantoreel-playback.png and vantoreel-long-reel.png.
# Environment: LONG_FRAMES=frames of the long reel (default 3000).
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-out/vantoreel-dialog.png}
dir=$(dirname "$out")

scripts/install-deps.sh build tools
cmake --preset release >/dev/null
cmake --build --preset release -j2 --target vantoreel bench_editor
long_frames=${LONG_FRAMES:-3000}

mkdir -p "$dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The program's settings stay in the work folder (playback's loop is one).
export XDG_CONFIG_HOME="$work/config"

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
# Half of a JPEG loads, damaged: its frame is made and the warning told.
head -c $(($(stat -c %s samples/sunset.jpg) / 2)) samples/sunset.jpg >"$work/holiday/damaged.jpg"
for f in notes.bmp shapes.bmp damaged.jpg empty.png cut-short.jpg anim.gif missing.png; do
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
# A long reel: distinct frames, so that the strip shows them apart.
QT_QPA_PLATFORM=offscreen build/release/bench/bench_editor make-reel "$work/long.vtl" "$long_frames"

# The editor with a preview needs a larger screen: frame, original and panel
# side by side; the screen is that of a small laptop (1366 x 768).
xvfb-run -a -s "-screen 0 1366x768x24" bash -c '
  work=$1
  build/release/bench/bench_editor show-preview "$work/show.vtl" samples/sunset.jpg &
  pid=$!
  sleep 6
  xwd -root -silent > "$work/editor.xwd"
  kill "$pid"
  wait "$pid" || true

  # Playback: Play pressed, looping, the picture taken while it plays.
  build/release/bench/bench_editor show-playback "$work/show.vtl" &
  pid=$!
  sleep 5
  xwd -root -silent > "$work/playback.xwd"
  kill "$pid"
  wait "$pid" || true

  build/release/src/app/vantoreel "$work/long.vtl" &
  pid=$!
  sleep 5
  xwd -root -silent > "$work/long.xwd"
  kill "$pid"
  wait "$pid" || true
' _ "$work"
convert "$work/dialog.xwd" -crop 640x400+0+0 +repage "$out"
convert "$work/dialog.xwd" "$dir/vantoreel-first-screen.png"
convert "$work/failures.xwd" "$dir/vantoreel-failures.png"
convert "$work/progress.xwd" "$dir/vantoreel-progress.png"
convert "$work/viewer.xwd" "$dir/vantoreel-viewer.png"
convert "$work/editor.xwd" "$dir/vantoreel-editor.png"
convert "$work/playback.xwd" "$dir/vantoreel-playback.png"
convert "$work/long.xwd" "$dir/vantoreel-long-reel.png"
echo "$out $dir/vantoreel-first-screen.png $dir/vantoreel-failures.png" \
  "$dir/vantoreel-progress.png $dir/vantoreel-viewer.png $dir/vantoreel-editor.png" \
  "$dir/vantoreel-playback.png $dir/vantoreel-long-reel.png"
