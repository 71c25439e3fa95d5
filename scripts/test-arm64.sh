#!/usr/bin/env bash
# Builds the command line and the tests for 64-bit Arm with Debian's cross
# toolchain and runs them here under qemu-user: the reel digest table (every
# fixture, sample and corpus picture) and the tests that compare reels and
# frames, so that the same pictures are shown to give the same bytes on arm64
# as on x86-64. The desktop program and the benchmarks are not built.
#   scripts/test-arm64.sh          build, then run the tests
# Left out under emulation: the command-line tests, which start the built
# program (here that would need the emulator registered with the kernel; the
# samples are converted by it below instead), and the desktop program.
# Videos are not read in this build (preset arm64: VT_VIDEO=OFF): the :arm64
# FFmpeg development packages pull in some 150 packages and replace several
# of the build machine's own; a video there is refused with that reason.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh build arm64

jobs=$(nproc)
echo "== arm64: configure and build" >&2
cmake --preset arm64 >/dev/null
cmake --build --preset arm64 -j "$jobs"

# A program that starts a thread must come back under the emulator: a loader
# and a C library of different builds leave pthread_create spinning forever.
# The emulator takes both from the :arm64 packages; a prefix such as the cross
# toolchain's folder would give it the toolchain's older loader instead.
unset QEMU_LD_PREFIX
cli=build/arm64/src/cli/vantoreel-cli
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
if ! timeout 120 qemu-aarch64 "$cli" convert -q -j 2 -o "$out/samples.vtl" samples/*; then
  echo "arm64: converting the samples under qemu-aarch64 failed or did not finish" >&2
  exit 1
fi
if [ -x build/release/src/cli/vantoreel-cli ]; then
  build/release/src/cli/vantoreel-cli convert -q -j 2 -o "$out/samples-x86.vtl" samples/*
  cmp "$out/samples.vtl" "$out/samples-x86.vtl"
  echo "arm64: the samples' reel is byte-identical to this machine's build" >&2
fi

echo "== arm64: tests under qemu-aarch64" >&2
# Each test program runs once as a whole (a process per case would start the
# emulator some 1,700 times), two at a time; a failing program's output is
# shown and the run fails.
export out
run_one() {
  local bin=$1 name log start
  name=$(basename "$bin")
  log="$out/$name.log"
  start=$(date +%s)
  if qemu-aarch64 "$bin" --gtest_brief=1 >"$log" 2>&1; then
    echo "arm64: $name passed ($(($(date +%s) - start)) s)" >&2
  else
    cat "$log" >&2
    echo "arm64: $name FAILED" >&2
    return 1
  fi
}
export -f run_one
find build/arm64/tests -maxdepth 1 -type f -perm -u+x \
  \( -name 'test_image_*' -o -name 'test_decode_*' -o -name 'test_convert_*' \) | sort |
  xargs -P "$jobs" -I{} bash -c 'run_one {}'
echo "arm64: all tests passed" >&2
