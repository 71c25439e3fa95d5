#!/usr/bin/env bash
# End-to-end benchmark of the desktop program against the command line on the
# same pictures: wall time and peak memory (/usr/bin/time -v) of
#   vantoreel      on a virtual X display (xvfb-run), its picture list and
#                  reel name taken from VANTOREEL_BENCH_PICTURES and
#                  VANTOREEL_BENCH_REEL instead of its file dialogs (a switch
#                  for measuring only)
#   vantoreel-cli convert
# for 40 and for 200 copies of one 5120 x 2880 JPEG wallpaper (from Debian's
# plasma-workspace-wallpapers; made with ImageMagick when that is missing).
# Targets: desktop wall time at most 1.15 x the command line's; desktop peak
# at most the command line's + 64 MiB + one 261,120-byte frame per picture.
# The two reels must be byte for byte the same.
#
# Usage: bench/bench_app.sh [COUNT...]      (default: 40 200)
# Environment: VT_BUILD=build folder with both programs (skips the build);
# BENCH_DIR=work folder.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
counts=("$@")
[ ${#counts[@]} -eq 0 ] && counts=(40 200)
work="${BENCH_DIR:-${TMPDIR:-/tmp}/vantoreel-bench-app}"

bash "$root/scripts/install-deps.sh" build tools bench

# One virtual X display for the whole run, so that its start is not timed.
if [ -z "${VT_BENCH_XVFB:-}" ]; then
  VT_BENCH_XVFB=1 exec xvfb-run -a -s "-screen 0 640x480x24" "$0" "$@"
fi

build="${VT_BUILD:-}"
if [ -z "$build" ]; then
  (cd "$root" && cmake --preset release >/dev/null &&
    cmake --build --preset release -j2 --target vantoreel vantoreel-cli)
  build="$root/build/release"
fi
app="$build/src/app/vantoreel"
cli="$build/src/cli/vantoreel-cli"

rm -rf "$work"
mkdir -p "$work"
# The desktop program's stored picture settings stay the defaults here, so
# that its reel can be compared with the command line's.
export XDG_CONFIG_HOME="$work/config"

source_picture=$(find /usr/share/wallpapers -iname '5120x2880.jpg' 2>/dev/null | sort | head -n 1)
if [ -z "$source_picture" ]; then
  source_picture="$work/made-5120x2880.jpg"
  convert -size 5120x2880 plasma:fractal -quality 92 "$source_picture"
fi
echo "picture: $source_picture ($(identify -format '%wx%h' "$source_picture"))"
echo "cores: $(nproc)"

# Peak KiB and wall seconds of one command, from /usr/bin/time -v.
measure() {
  local report="$1"
  shift
  /usr/bin/time -v "$@" 2>"$report" >/dev/null || {
    echo "failed: $*" >&2
    tail -n 30 "$report" >&2
    exit 1
  }
  local kib wall
  kib=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$report")
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { print $2 }' "$report" |
    awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
  echo "$kib $wall"
}

for n in "${counts[@]}"; do
  list="$work/list-$n.txt"
  : >"$list"
  for i in $(seq 1 "$n"); do
    ln -sf "$source_picture" "$work/p$i.jpg"
    echo "$work/p$i.jpg" >>"$list"
  done
  mapfile -t pictures <"$list"

  rm -f "$work/cli.vtl" "$work/app.vtl"
  read -r cli_kib cli_wall < <(measure "$work/cli-time.txt" "$cli" convert -q -o "$work/cli.vtl" "${pictures[@]}")
  read -r app_kib app_wall < <(measure "$work/app-time.txt" env VANTOREEL_BENCH_PICTURES="$list" \
    VANTOREEL_BENCH_REEL="$work/app.vtl" "$app")

  same=no
  cmp -s "$work/cli.vtl" "$work/app.vtl" && same=yes
  limit_kib=$((cli_kib + 65536 + n * 261120 / 1024))
  echo
  echo "$n pictures:"
  printf '  command line  %7.2f s  %7d KiB peak\n' "$cli_wall" "$cli_kib"
  printf '  desktop       %7.2f s  %7d KiB peak\n' "$app_wall" "$app_kib"
  awk -v a="$app_wall" -v c="$cli_wall" 'BEGIN { printf "  time ratio    %.3f (target <= 1.15)\n", a / c }'
  echo "  peak limit    $limit_kib KiB: $([ "$app_kib" -le "$limit_kib" ] && echo met || echo MISSED)"
  echo "  reels identical: $same"
done
