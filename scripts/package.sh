#!/usr/bin/env bash
# Builds the Debian package vantoreel_VERSION_ARCH.deb into out/ from the
# optimised build (the release preset; CPack strips the programs), then checks
# it with lintian. CPack's DEB generator packs what `cmake --install` installs
# (packaging/Debian.cmake says why CPack rather than a debian/ folder).
#   scripts/package.sh
# Install it with   apt-get install ./out/vantoreel_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh build package

echo "== release: configure and build" >&2
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

echo "== package" >&2
mkdir -p out
rm -f out/vantoreel_*.deb
cpack --config build/release/CPackConfig.cmake -B build/release/package
cp build/release/package/vantoreel_*.deb out/
deb=$(ls out/vantoreel_*.deb)

echo "== lintian $deb" >&2
lintian --fail-on error "$deb"
echo "$deb"
