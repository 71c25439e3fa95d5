#!/usr/bin/env bash
# End-to-end benchmark of a video through `vantoreel-cli convert`: a 30 s
# 1080p H.264 clip (made here by the ffmpeg program, libx264 when it has it,
# else its native MPEG-4 encoder) taken at ten frames a second.
#
#   1. convert -j 1 --fps 10 against
#      ffmpeg -i clip -vf fps=10,scale=480:272:flags=bicubic -pix_fmt rgb565le -f rawvideo
#                                       (target: at most 1.2 x ffmpeg's time)
#   2. the same at --fps 1, and the dry run (packets only), for comparison
#   3. peak memory of the conversion    (target: flat, far below the frames' size)
#
# Usage: bench/bench_video.sh [RUNS]        (RUNS: timed runs per command, default 5)
# Environment: VT_CLI=path/to/vantoreel-cli skips the build; BENCH_DIR=work folder.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-5}"
work="${BENCH_DIR:-${TMPDIR:-/tmp}/vantoreel-bench-video}"

bash "$root/scripts/install-deps.sh" build bench

cli="${VT_CLI:-}"
if [ -z "$cli" ]; then
  (cd "$root" && cmake --preset release >/dev/null && cmake --build --preset release --target vantoreel-cli)
  cli="$root/build/release/src/cli/vantoreel-cli"
fi
cli="$(realpath "$cli")"
mkdir -p "$work"
cd "$work"

clip=clip-1080p-30s.mp4
if [ ! -s "$clip" ]; then
  # Read whole first: with pipefail, grep -q leaving early would fail the test.
  encoders="$(ffmpeg -hide_banner -encoders 2>/dev/null || true)"
  if grep -q libx264 <<<"$encoders"; then
    codec=(-c:v libx264 -preset medium -pix_fmt yuv420p)
  else
    codec=(-c:v mpeg4 -q:v 3 -pix_fmt yuv420p)
  fi
  ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -t 30 "${codec[@]}" "$clip"
fi
echo "clip: $clip ($(stat -c %s "$clip") bytes)"

hyperfine --runs "$runs" --warmup 1 \
  -n "vantoreel-cli -j 1 --fps 10" "$cli convert -q -j 1 --fps 10 -o fps10.vtl $clip" \
  -n "ffmpeg fps=10 bicubic rgb565le" \
  "ffmpeg -loglevel error -i $clip -vf fps=10,scale=480:272:flags=bicubic -pix_fmt rgb565le -f rawvideo -y out.raw" \
  -n "vantoreel-cli -j 1 --fps 1" "$cli convert -q -j 1 --fps 1 -o fps1.vtl $clip" \
  -n "vantoreel-cli --dry-run --fps 10" "$cli convert --dry-run --fps 10 $clip"

/usr/bin/time -f "%e %M" -o time.txt "$cli" convert -q -j 1 --fps 10 -o fps10.vtl "$clip"
read -r secs kb < <(tail -n 1 time.txt)
echo "peak memory of -j 1 --fps 10: $kb KiB ($secs s), reel $(stat -c %s fps10.vtl) bytes"
