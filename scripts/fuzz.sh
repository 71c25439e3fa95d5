#!/usr/bin/env bash
# Builds and runs the libFuzzer targets (clang, ASan + UBSan).
#   scripts/fuzz.sh build                 install what is missing, build every target
#   scripts/fuzz.sh list                  the target names
#   scripts/fuzz.sh run TARGET SECONDS    fuzz one target for a time over its seeds
#                                         (VT_FUZZ_KEEP_GOING=1: one worker process that
#                                         carries on past crashes and time-outs, each kept)
#   scripts/fuzz.sh campaign SECONDS [TARGET...]
#                                         fuzz each target (default: all) in turn for
#                                         SECONDS of its own CPU time, then print a
#                                         table of executions, coverage and findings
#   scripts/fuzz.sh regress               build, then run every target once over its
#                                         seeds and its kept inputs in fuzz/regressions/
#   scripts/fuzz.sh replay                the same pass without building
# New inputs go to build/fuzz/corpus/TARGET, crashes to build/fuzz/crashes/TARGET.
# VT_FUZZ_TIMEOUT: seconds of wall time before an input counts as hung (default 2;
# raise it when the machine is busy, and check the slowest input in the table).
# Campaigns run niced and one process at a time; the machine is shared.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# VT_FUZZ_BUILD: the build folder whose fuzz/ holds the targets (replay only).
build=${VT_FUZZ_BUILD:-$root/build/fuzz}
corpus=${VT_CORPUS_DIR:-$root/../shared/corpus}
fixtures=$root/tests/fixtures
seeds=$root/fuzz/seeds

targets=(decode_auto decode_bmp decode_pcx decode_jpg decode_png decode_tga decode_ico decode_gif
         decode_ska decode_wbmp decode_jas decode_pgx decode_pnm decode_ras decode_mng decode_raw
         decode_wmf exif scale gif_frames mng_frames frames video)

# Seed directories of a target (only those that exist are given to the fuzzer).
seed_dirs() {
  case "$1" in
    decode_auto) echo "$corpus/bmp/g $corpus/bmp/q $corpus/bmp/b $corpus/jpeg $corpus/png" \
                      "$root/fuzz/regressions/"* \
                      "$fixtures/"* "$seeds/"* ;;
    decode_bmp) echo "$corpus/bmp/g $corpus/bmp/q $corpus/bmp/b" ;;
    decode_pcx) echo "$seeds/pcx" ;;
    decode_jpg) echo "$corpus/jpeg $fixtures/jpeg $seeds/exif" ;;
    decode_png) echo "$corpus/png" ;;
    decode_tga) echo "$fixtures/tga" ;;
    decode_ico) echo "$fixtures/ico" ;;
    decode_gif) echo "$fixtures/gif" ;;
    decode_ska) echo "$seeds/ska" ;;
    decode_wbmp) echo "$fixtures/wbmp" ;;
    decode_jas) echo "$fixtures/jp2" ;;
    decode_pgx) echo "$fixtures/pgx" ;;
    decode_pnm) echo "$seeds/pnm" ;;
    decode_ras) echo "$fixtures/ras" ;;
    decode_mng) echo "$fixtures/mng" ;;
    decode_raw) echo "$seeds/raw" ;;
    decode_wmf) echo "$seeds/wmf" ;;
    exif) echo "$seeds/exif $corpus/jpeg $fixtures/jpeg" ;;
    scale) echo "$fixtures/"* "$seeds/"* "$corpus/jpeg $corpus/bmp/g" ;;
    gif_frames) echo "$seeds/gif_frames $fixtures/gif" ;;
    mng_frames) echo "$seeds/mng_frames $fixtures/mng" ;;
    frames) echo "$seeds/frames" ;;
    video) echo "$seeds/video" ;;
    *) echo "unknown target: $1" >&2; return 2 ;;
  esac
}

# The dictionary of a target: its format's own, or every one for detection.
dict_for() {
  local t=$1 name=${1#decode_}
  mkdir -p "$build/dict"
  case "$t" in
    decode_auto | scale | frames) cat "$root"/fuzz/dict/*.dict > "$build/dict/all.dict"
                         echo "$build/dict/all.dict" ;;
    exif) echo "$root/fuzz/dict/exif.dict" ;;
    gif_frames) echo "$root/fuzz/dict/gif.dict" ;;
    mng_frames) echo "$root/fuzz/dict/mng.dict" ;;
    *) if [ -f "$root/fuzz/dict/$name.dict" ]; then echo "$root/fuzz/dict/$name.dict"; fi ;;
  esac
}

existing_dirs() {
  local d
  for d in "$@"; do [ -d "$d" ] && echo "$d"; done
  return 0
}

do_build() {
  scripts/install-deps.sh build
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz --target fuzz_all -j "$(nproc)"
}

do_run() {
  local t=$1 secs=$2
  local bin=$build/fuzz/fuzz_$t
  [ -x "$bin" ] || { echo "no target $bin: run scripts/fuzz.sh build first" >&2; exit 2; }
  mkdir -p "$build/corpus/$t" "$build/crashes/$t"
  local dirs dict
  mapfile -t dirs < <(existing_dirs $(seed_dirs "$t") "$root/fuzz/regressions/$t")
  dict=$(dict_for "$t")
  local mode=()
  if [ "${VT_FUZZ_KEEP_GOING:-0}" = 1 ]; then
    mode=(-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  fi
  exec nice -n 10 "$bin" "${mode[@]}" -timeout="${VT_FUZZ_TIMEOUT:-2}" -rss_limit_mb=2048 -max_total_time="$secs" \
    -print_final_stats=1 -artifact_prefix="$build/crashes/$t/" ${dict:+-dict="$dict"} \
    "$build/corpus/$t" "${dirs[@]}"
}

# CPU seconds (user + system) a process has used so far.
cpu_seconds() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || { echo -1; return; }
  stat=${stat##*) }
  set -- $stat
  # Fields 14 and 15 of the full line: after the name they are the 12th and 13th.
  echo $(( (${12} + ${13}) / $(getconf CLK_TCK) ))
}

# Fuzzes each target for a number of CPU seconds (a busy machine slows the
# clock, not the work), stopping it with an interrupt; one line per target.
do_campaign() {
  local secs=$1; shift
  local list=("$@") t log pid used found
  [ ${#list[@]} -eq 0 ] && list=("${targets[@]}")
  mkdir -p "$build/logs"
  for t in "${list[@]}"; do
    seed_dirs "$t" >/dev/null
    log=$build/logs/$t.log
    ( do_run "$t" 1000000 ) >"$log" 2>&1 &
    pid=$!
    used=0
    while kill -0 "$pid" 2>/dev/null; do
      used=$(cpu_seconds "$pid")
      [ "$used" -ge "$secs" ] && { kill -INT "$pid" 2>/dev/null; break; }
      sleep 5
    done
    wait "$pid" 2>/dev/null || true
    found=$(grep -c 'Test unit written to' "$log" || true)
    printf '%-12s cpu %4ss  execs %9s  slowest %ss  %s  findings %s\n' "$t" "$used" \
      "$(awk '/number_of_executed_units/ {print $2}' "$log")" \
      "$(awk '/slowest_unit_time_sec/ {print $2}' "$log")" \
      "$(grep -E '^#[0-9]+' "$log" | tail -n 1 | grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [^ ]+')" "$found"
  done
}

# Runs every seed and kept input of one target once; reports inputs slower than
# a second (a single input must decode well within that).
do_regress_one() {
  local t=$1
  local bin=$build/fuzz/fuzz_$t
  local dirs files log
  # Seeds from the shared picture corpus are optional: a fresh clone may lack it.
  mapfile -t dirs < <(existing_dirs $(seed_dirs "$t") "$root/fuzz/regressions/$t")
  files=()
  if [ ${#dirs[@]} -gt 0 ]; then
    mapfile -t files < <(find "${dirs[@]}" -type f ! -name 'README*' ! -name 'LICENSE' | sort)
  fi
  [ ${#files[@]} -eq 0 ] && { echo "$t: no inputs"; return 0; }
  log=$(mktemp)
  if ! "$bin" -timeout=25 -rss_limit_mb=2048 "${files[@]}" >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    rm -f "$log"
    echo "$t: FAILED" >&2
    return 1
  fi
  awk -v t="$t" '/^Running: /{f=$2} /^Executed .* in [0-9]+ ms/{ms=$(NF-1); if (ms+0 > 1000) print t ": slow input (" ms " ms): " f}' "$log"
  echo "$t: ${#files[@]} inputs passed"
  rm -f "$log"
}

do_replay() {
  local t failed=0
  for t in "${targets[@]}"; do
    do_regress_one "$t" || failed=1
  done
  [ $failed -eq 0 ] || { echo "fuzz regression pass failed" >&2; exit 1; }
  echo "fuzz regression pass: every target passed" >&2
}

case "${1:-}" in
  build) do_build ;;
  list) printf '%s\n' "${targets[@]}" ;;
  run)
    [ $# -eq 3 ] || { echo "usage: scripts/fuzz.sh run TARGET SECONDS" >&2; exit 2; }
    seed_dirs "$2" >/dev/null
    do_run "$2" "$3" ;;
  campaign)
    [ $# -ge 2 ] || { echo "usage: scripts/fuzz.sh campaign SECONDS [TARGET...]" >&2; exit 2; }
    secs=$2; shift 2
    do_campaign "$secs" "$@" ;;
  regress) do_build; do_replay ;;
  replay) do_replay ;;
  *) echo "usage: scripts/fuzz.sh build | list | run TARGET SECONDS | campaign SECONDS [TARGET...] |" \
          "regress | replay" >&2
     exit 2 ;;
esac
