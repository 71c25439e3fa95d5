#!/usr/bin/env bash
# Rows on demand, end to end: `vantoreel-cli convert` on large photographs
# against `djpeg -dct int` decoding the same files, and against the program
# before rows on demand (VT_CLI_BEFORE, optional).
#
#   1. baseline 5120 x 2880 JPEGs, 4:2:0 and 4:2:2 (made by libjpeg at quality
#      90 from the benchmarks' photo-like picture; and the largest JPEG
#      wallpapers where the machine has them): per picture at most 0.80 x
#      djpeg's time, peak memory at -j 1 under 24 MiB
#   2. a progressive photograph: no slower than before, memory no higher
#   3. a 5120 x 2880 RGB PNG: no slower than before, peak memory at most half
#   4. -j 2 against -j 1 on eight baseline photographs (at least 1.8 x faster)
#
# Both sides run with the same large-page setting of the C library (the
# command line asks for it itself; djpeg gets it from the environment).
#
# Usage: bench/bench_rows.sh [RUNS]      (RUNS: timed runs per command, default 9)
# Environment: VT_CLI=path/to/vantoreel-cli and VT_MAKE_PHOTO=path/to/make_photo
# skip the build; VT_CLI_BEFORE=path/to/an older vantoreel-cli adds the lines
# that compare with it; BENCH_DIR=work folder.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-9}"
work="${BENCH_DIR:-${TMPDIR:-/tmp}/vantoreel-bench-rows}"

bash "$root/scripts/install-deps.sh" build bench

cli="${VT_CLI:-}"
maker="${VT_MAKE_PHOTO:-}"
if [ -z "$cli" ] || [ -z "$maker" ]; then
  (cd "$root" && cmake --preset release >/dev/null &&
    cmake --build --preset release --target vantoreel-cli make_photo)
  cli="$root/build/release/src/cli/vantoreel-cli"
  maker="$root/build/release/bench/make_photo"
fi
before="${VT_CLI_BEFORE:-}"

rm -rf "$work"
mkdir -p "$work"
export GLIBC_TUNABLES=glibc.malloc.hugetlb=1

"$maker" baseline420 5120 2880 1 "$work/b420.jpg"
"$maker" baseline422 5120 2880 2 "$work/b422.jpg"
"$maker" progressive 5120 2880 3 "$work/prog.jpg"
"$maker" png 5120 2880 4 "$work/rgb.png"
eight=()
for seed in 1 2 3 4; do
  "$maker" baseline420 5120 2880 "$((10 + seed))" "$work/e420-$seed.jpg"
  "$maker" baseline422 5120 2880 "$((20 + seed))" "$work/e422-$seed.jpg"
  eight+=("$work/e420-$seed.jpg" "$work/e422-$seed.jpg")
done
baseline=("$work/b420.jpg" "$work/b422.jpg")
# Real photographs: the largest baseline JPEG wallpapers, where present.
if [ -d /usr/share/wallpapers ]; then
  while IFS= read -r p; do
    info=$(djpeg -verbose -outfile /dev/null "$p" 2>&1 || true)
    case "$info" in
      *"Start Of Frame 0xc2"*) ;;  # progressive
      *) baseline+=("$p") ;;
    esac
  done < <(find /usr/share/wallpapers -iname '*.jpg' -size +1M -printf '%s %p\n' |
    sort -nr | head -n 8 | cut -d' ' -f2-)
fi

peak() {  # peak KiB of a command
  /usr/bin/time -v "$@" 2>"$work/time.txt" >/dev/null || true
  awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt"
}

results="$work/results.txt"
: >"$results"
n=0
for f in "${baseline[@]}"; do
  n=$((n + 1))
  hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/base$n.json" \
    -n djpeg "djpeg -dct int -outfile /dev/null $f" \
    -n cli "$cli convert -q -j 1 -o $work/out.vtl $f" >/dev/null
  echo "baseline $work/base$n.json $(peak "$cli" convert -q -j 1 -o "$work/out.vtl" "$f") $f" >>"$results"
done

for f in "$work/prog.jpg" "$work/rgb.png"; do
  kind=$([ "${f##*.}" = png ] && echo png || echo progressive)
  if [ -n "$before" ]; then
    hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/$kind.json" \
      -n before "$before convert -q -j 1 -o $work/before.vtl $f" \
      -n cli "$cli convert -q -j 1 -o $work/out.vtl $f" >/dev/null
    cmp -s "$work/before.vtl" "$work/out.vtl" || echo "$f: reels DIFFER" >&2
    echo "$kind $work/$kind.json $(peak "$cli" convert -q -j 1 -o "$work/out.vtl" "$f") $(peak "$before" convert -q -j 1 -o "$work/before.vtl" "$f")" >>"$results"
  fi
done

hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/jobs.json" \
  -n j1 "$cli convert -q -j 1 -o $work/j1.vtl ${eight[*]}" \
  -n j2 "$cli convert -q -j 2 -o $work/j2.vtl ${eight[*]}" >/dev/null
cmp -s "$work/j1.vtl" "$work/j2.vtl" || echo "-j 1 and -j 2 reels DIFFER" >&2
echo "jobs $work/jobs.json" >>"$results"

python3 - "$results" <<'PY'
import json, sys

def medians(path):
    return {r["command"]: r["median"] for r in json.load(open(path))["results"]}

ok = True
def check(label, good, text):
    global ok
    ok = ok and good
    print("%-4s %s: %s" % ("PASS" if good else "MISS", label, text))

for line in open(sys.argv[1]):
    f = line.strip().split(" ", 3)
    kind, data = f[0], f[1]
    m = medians(data)
    if kind == "baseline":
        kib, name = int(f[2]), f[3].strip()
        r = m["cli"] / m["djpeg"]
        check("baseline " + name.split("/")[-1], r <= 0.80,
              "%.3f s vs djpeg %.3f s = %.2f x (target <= 0.80)" % (m["cli"], m["djpeg"], r))
        check("  peak -j 1", kib < 24 * 1024, "%.1f MiB (target < 24)" % (kib / 1024))
    elif kind in ("progressive", "png"):
        now, was = int(f[2]), int(f[3])
        limit = was if kind == "progressive" else was / 2
        check(kind + " time", m["cli"] <= m["before"] * 1.02,
              "%.3f s vs before %.3f s" % (m["cli"], m["before"]))
        check(kind + " peak", now <= limit,
              "%.1f MiB vs before %.1f MiB" % (now / 1024, was / 1024))
    else:
        s = m["j1"] / m["j2"]
        check("-j 2 vs -j 1, 8 baseline photographs", s >= 1.8,
              "%.3f s vs %.3f s = %.2f x (target >= 1.8)" % (m["j1"], m["j2"], s))
sys.exit(0 if ok else 1)
PY
