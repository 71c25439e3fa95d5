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

echo "== licence in $deb" >&2
# The copyright file states the licence; the licence is not shipped twice.
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/vantoreel/copyright |
  grep -q '^License: Expat$'
if dpkg-deb -c "$deb" | grep -q 'usr/share/doc/vantoreel/LICENSE$'; then
  echo "$deb holds LICENSE beside its copyright file" >&2
  exit 1
fi

echo "== lintian $deb" >&2
lintian --fail-on error "$deb"
echo "$deb"
