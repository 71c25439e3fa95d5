#!/usr/bin/env bash
# Installs the Debian packages this project needs, only those that are missing.
# Usage: scripts/install-deps.sh [build|tools|bench|package|arm64]...   (default: build)
#   build    compilers, libraries and test frameworks for building and testing,
#            the manual page tool and checkers the install test runs, and
#            bash-completion, under which a test runs the command line's completion
#   tools    command-line tools used to make test fixtures and to fuzz
#   bench    what the end-to-end benchmark compares against, and its pictures
#   package  what building and checking the Debian package needs
#   arm64    the cross toolchain, the libraries' :arm64 development packages and
#            qemu-user, for building for 64-bit Arm and running it here
set -euo pipefail

build_pkgs=(
  cmake ninja-build g++ pkg-config clang libclang-rt-14-dev
  libjpeg62-turbo-dev libpng-dev zlib1g-dev libgif-dev libopenjp2-7-dev libmng-dev libraw-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev
  qt6-base-dev libqt6opengl6-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  scdoc man-db groff-base desktop-file-utils appstream shared-mime-info libglib2.0-bin
  bash-completion
)
tools_pkgs=(libjpeg-turbo-progs netpbm libopenjp2-tools imagemagick valgrind xvfb xauth x11-apps x11-utils)
bench_pkgs=(hyperfine libjpeg-turbo-progs ffmpeg imagemagick plasma-workspace-wallpapers time)
package_pkgs=(dpkg-dev file lintian)
arm64_pkgs=(
  crossbuild-essential-arm64 qemu-user
  libjpeg62-turbo-dev:arm64 libpng-dev:arm64 zlib1g-dev:arm64 libgif-dev:arm64
  libopenjp2-7-dev:arm64 libmng-dev:arm64 libraw-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64
)

sets=("$@")
[ ${#sets[@]} -eq 0 ] && sets=(build)

want=()
for s in "${sets[@]}"; do
  case "$s" in
    build) want+=("${build_pkgs[@]}") ;;
    tools) want+=("${tools_pkgs[@]}") ;;
    bench) want+=("${bench_pkgs[@]}") ;;
    package) want+=("${package_pkgs[@]}") ;;
    arm64) want+=("${arm64_pkgs[@]}") ;;
    *) echo "unknown package set: $s" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}" >&2
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
# The :arm64 packages need the architecture known to dpkg and its package lists.
for p in "${missing[@]}"; do
  if [[ $p == *:arm64 ]] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
    $SUDO dpkg --add-architecture arm64
    $SUDO apt-get update -q >/dev/null
    break
  fi
done
# Package lists may be stale on a fresh machine; retry once after an update.
if ! $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null; then
  $SUDO apt-get update -q >/dev/null
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
fi
