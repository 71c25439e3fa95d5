#!/usr/bin/env bash
# Benchmark of the desktop program's reel editor (offscreen Qt platform):
#   - opening a reel of 4,002 frames (1 GB of frames): time until the first
#     frame is painted, until an edit is made, to show every frame once and to
#     save the unchanged reel (compared byte for byte), and peak memory
#     (/usr/bin/time -v), against reading the same file (cat) and its frame
#     bytes; target under 200 MiB;
#   - a change of a frame's fit on a 5120 x 2880 photograph: time until the
#     new frame is painted, against the command line converting that picture
#     with the same choice (the same road: decode, fit, reduce);
#   - every frame of a 4 s clip of 25 frames a second (100 frames, made here by
#     the ffmpeg program) made again with another fit: time, against the
#     command line converting the clip with that fit (target: at most 2 x).
# Usage: bench/bench_editor.sh [FRAMES]      (default: 4002)
# Environment: VT_BUILD=build folder (skips the build); BENCH_DIR=work folder.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
frames="${1:-4002}"
work="${BENCH_DIR:-${TMPDIR:-/tmp}/vantoreel-bench-editor}"

bash "$root/scripts/install-deps.sh" build bench

build="${VT_BUILD:-}"
if [ -z "$build" ]; then
  (cd "$root" && cmake --preset release >/dev/null &&
    cmake --build --preset release -j2 --target bench_editor vantoreel-cli)
  build="$root/build/release"
fi
bench="$build/bench/bench_editor"
cli="$build/src/cli/vantoreel-cli"
export QT_QPA_PLATFORM=offscreen
export XDG_CONFIG_HOME="$work/config"

mkdir -p "$work"
reel="$work/long.vtl"
photo="$work/photo-5120x2880.jpg"
[ -s "$reel" ] || "$bench" make-reel "$reel" "$frames"
[ -s "$photo" ] || "$bench" make-photo "$photo" 5120 2880

peak() { awk -F': ' '/Maximum resident set size/ {printf "%.1f", $2 / 1024}' "$1"; }
wall() { awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$1"; }

echo "== opening a reel of $frames frames ($(stat -c %s "$reel") bytes)"
/usr/bin/time -v cat "$reel" >/dev/null 2>"$work/cat.time"
echo "reference: cat of the reel: $(wall "$work/cat.time") wall"
rm -f "$work/copy.vtl"
/usr/bin/time -v "$bench" open "$reel" "$work/copy.vtl" 2>"$work/open.time"
cmp -s "$reel" "$work/copy.vtl" && echo "saved unchanged: identical bytes" ||
  { echo "saved unchanged: the bytes differ"; exit 1; }
rm -f "$work/copy.vtl"
echo "editor: peak $(peak "$work/open.time") MiB (frame bytes alone: $(( frames * 261120 / 1048576 )) MiB;" \
  "target < 200 MiB), whole run $(wall "$work/open.time") wall"

echo "== a change of a frame's settings on a 5120 x 2880 photograph"
start=$(date +%s%N)
"$cli" convert -q --fit contain -o "$work/photo.vtl" "$photo"
end=$(date +%s%N)
echo "reference: vantoreel-cli convert --fit contain: $(( (end - start) / 1000000 )) ms"
/usr/bin/time -v "$bench" settings "$photo" 5 2>"$work/settings.time"
echo "editor: peak $(peak "$work/settings.time") MiB"

echo "== the 100 frames of a 4 s clip made again with another fit"
clip="$work/clip-4s.mp4"
if [ ! -s "$clip" ]; then
  # Read whole first: with pipefail, grep -q leaving early would fail the test.
  encoders="$(ffmpeg -hide_banner -encoders 2>/dev/null || true)"
  if grep -q libx264 <<<"$encoders"; then
    codec=(-c:v libx264 -preset medium -pix_fmt yuv420p)
  else
    codec=(-c:v mpeg4 -q:v 3 -pix_fmt yuv420p)
  fi
  ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 4 "${codec[@]}" "$clip"
fi
start=$(date +%s%N)
"$cli" convert -q --fit contain -o "$work/clip.vtl" "$clip"
end=$(date +%s%N)
echo "reference: vantoreel-cli convert --fit contain of the clip: $(( (end - start) / 1000000 )) ms"
"$bench" remake "$clip"
