#!/usr/bin/env bash
# End-to-end benchmark of `vantoreel-cli convert` on real photographs (the
# large JPEG wallpapers of Debian's plasma-workspace-wallpapers package).
#
#   1. convert -j 1 on 8 large JPEGs against `djpeg -dct int` decoding the same
#      files one after another          (target: at most 1.10 x djpeg's time)
#   2. convert -j 2 against -j 1        (target: at least 1.7 x faster)
#   3. peak memory of -j N for 8 and for 200 pictures (the 8 repeated)
#                                       (target: at most N decoded pictures + 64 MiB)
#   4. ffmpeg (bicubic 480:272, rgb565le raw) and ImageMagick on the same files,
#      for comparison.
#
# Usage: bench/bench_convert.sh [RUNS]      (RUNS: timed runs per command, default 5)
# Environment: VT_CLI=path/to/vantoreel-cli skips the build; BENCH_DIR=work folder.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-5}"
work="${BENCH_DIR:-${TMPDIR:-/tmp}/vantoreel-bench}"

bash "$root/scripts/install-deps.sh" build bench

cli="${VT_CLI:-}"
if [ -z "$cli" ]; then
  (cd "$root" && cmake --preset release >/dev/null && cmake --build --preset release --target vantoreel-cli)
  cli="$root/build/release/src/cli/vantoreel-cli"
fi

rm -rf "$work"
mkdir -p "$work"

# The 8 largest JPEG wallpapers by pixel count (the file names carry the size),
# then by file size.
mapfile -t pictures < <(
  find /usr/share/wallpapers -iname '*.jpg' -printf '%s %p\n' |
    awk '{ n = split($2, parts, "/"); name = parts[n]; split(name, wh, /[x.]/);
           print wh[1] * wh[2], $1, $2 }' |
    sort -k1,1nr -k2,2nr | head -n 8 | awk '{ print $3 }')
if [ "${#pictures[@]}" -ne 8 ]; then
  echo "fewer than 8 JPEG wallpapers found" >&2
  exit 1
fi

echo "pictures:"
max_bytes=0
for p in "${pictures[@]}"; do
  read -r w h < <(identify -format '%w %h\n' "$p" | head -n 1)
  echo "  $p  ${w}x${h}"
  b=$((w * h * 3))
  [ "$b" -gt "$max_bytes" ] && max_bytes=$b
done
echo "largest decoded picture: $((max_bytes / 1048576)) MiB (24-bit)"
echo "cores: $(nproc)"

# Commands compared. Each handles the 8 pictures one after another.
quoted=$(printf '%q ' "${pictures[@]}")
djpeg_cmd="for f in $quoted; do djpeg -dct int -outfile /dev/null \"\$f\"; done"
ffmpeg_cmd="for f in $quoted; do ffmpeg -nostdin -v error -i \"\$f\" -vf scale=480:272:flags=bicubic -f rawvideo -pix_fmt rgb565le -y /dev/null; done"
magick_cmd="for f in $quoted; do convert \"\$f\" -filter Catrom -resize '480x272!' rgb:/dev/null; done"
j1_cmd="$(printf '%q' "$cli") convert -q -j 1 -o $(printf '%q' "$work/j1.vtl") $quoted"
j2_cmd="$(printf '%q' "$cli") convert -q -j 2 -o $(printf '%q' "$work/j2.vtl") $quoted"

hyperfine --warmup 1 --runs "$runs" --export-json "$work/times.json" \
  -n "djpeg -dct int" "$djpeg_cmd" \
  -n "vantoreel-cli -j 1" "$j1_cmd" \
  -n "vantoreel-cli -j 2" "$j2_cmd" \
  -n "ffmpeg" "$ffmpeg_cmd" \
  -n "ImageMagick convert" "$magick_cmd"

if cmp -s "$work/j1.vtl" "$work/j2.vtl"; then
  echo "-j 1 and -j 2 reels: identical"
else
  echo "-j 1 and -j 2 reels: DIFFER"
fi

# Peak memory (maximum resident set size) for 8 and 200 pictures.
many=()
for _ in $(seq 25); do many+=("${pictures[@]}"); done
peak() {  # peak KiB of: vantoreel-cli convert -j N on the given pictures
  local jobs=$1
  shift
  /usr/bin/time -v "$cli" convert -q -j "$jobs" -o "$work/mem.vtl" "$@" 2>"$work/time.txt" >/dev/null || true
  awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt"
}
declare -A mem
for jobs in 1 2; do
  mem[$jobs,8]=$(peak "$jobs" "${pictures[@]}")
  mem[$jobs,200]=$(peak "$jobs" "${many[@]}")
done

python3 - "$work/times.json" "$max_bytes" "${mem[1,8]}" "${mem[1,200]}" "${mem[2,8]}" "${mem[2,200]}" <<'PY'
import json, sys
times = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
max_bytes = int(sys.argv[2])
mem = {(1, 8): int(sys.argv[3]), (1, 200): int(sys.argv[4]),
       (2, 8): int(sys.argv[5]), (2, 200): int(sys.argv[6])}

def mean(name):
    return times[name]["mean"]

print()
print("%-22s %9s %9s" % ("command (8 pictures)", "mean s", "stddev"))
for name, r in times.items():
    print("%-22s %9.3f %9.3f" % (name, r["mean"], r["stddev"] or 0.0))

ok = True
def check(label, good, text):
    global ok
    ok = ok and good
    print("%-4s %s: %s" % ("PASS" if good else "MISS", label, text))

print()
r1 = mean("vantoreel-cli -j 1") / mean("djpeg -dct int")
check("-j 1 vs djpeg", r1 <= 1.10, "%.3f x djpeg's time (target <= 1.10)" % r1)
s2 = mean("vantoreel-cli -j 1") / mean("vantoreel-cli -j 2")
check("-j 2 vs -j 1", s2 >= 1.7, "%.2f x faster (target >= 1.7)" % s2)
for jobs in (1, 2):
    bound = (jobs * max_bytes + 64 * 1048576) / 1024
    for count in (8, 200):
        kib = mem[(jobs, count)]
        check("peak memory -j %d, %3d pictures" % (jobs, count), kib <= bound,
              "%.1f MiB (bound %.1f MiB)" % (kib / 1024, bound / 1024))
    growth = mem[(jobs, 200)] - mem[(jobs, 8)]
    check("memory growth -j %d, 8 -> 200" % jobs, growth <= 16 * 1024,
          "%+.1f MiB" % (growth / 1024))
print()
print("ffmpeg: %.3f s, ImageMagick: %.3f s, vantoreel-cli -j 1: %.3f s, -j 2: %.3f s"
      % (mean("ffmpeg"), mean("ImageMagick convert"), mean("vantoreel-cli -j 1"),
         mean("vantoreel-cli -j 2")))
sys.exit(0 if ok else 1)
PY
