#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks what was installed: the
# installed vantoreel-cli converts the samples and a video (and without its
# video module refuses the video but converts the pictures), the licence is installed and
# named by --version, the bash completion offers the installed program's
# options, the desktop entry and the AppStream metainfo validate,
# the MIME type recognises a reel by its first bytes, and both manual pages
# render without a warning.
#   scripts/test-install.sh [BUILD-DIR]     (default: build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
share=$prefix/share

echo "== installed vantoreel-cli on the samples" >&2
"$prefix/bin/vantoreel-cli" --version
"$prefix/bin/vantoreel-cli" convert -q -o "$tmp/samples.vtl" samples/*
"$prefix/bin/vantoreel-cli" info "$tmp/samples.vtl"
count=$(find samples -maxdepth 1 -type f | wc -l)
size=$(stat -c %s "$tmp/samples.vtl")
if [ "$size" -ne $((12 + count * 480 * 272 * 2)) ]; then
  echo "reel of $count samples has $size bytes" >&2
  exit 1
fi
if [ -x "$prefix/bin/vantoreel" ]; then
  "$prefix/bin/vantoreel" --version
fi

# A video of three 16 x 16 frames, written here (YUV4MPEG2, 4:2:0).
video=$tmp/clip.y4m
{
  printf 'YUV4MPEG2 W16 H16 F10:1 C420jpeg\n'
  for luma in 40 120 200; do
    printf 'FRAME\n'
    head -c 256 /dev/zero | tr '\0' "\\$(printf %o "$luma")"
    head -c 128 /dev/zero | tr '\0' '\200'
  done
} >"$video"
module=$(find "$prefix" -name 'vantoreel-video.so')
if [ -n "$module" ]; then
  echo "== installed vantoreel-cli on a video, through $module" >&2
  "$prefix/bin/vantoreel-cli" convert -q -o "$tmp/video.vtl" "$video"
  size=$(stat -c %s "$tmp/video.vtl")
  if [ "$size" -ne $((12 + 3 * 480 * 272 * 2)) ]; then
    echo "reel of a video of 3 frames has $size bytes" >&2
    exit 1
  fi
  echo "== without the video module: the video is refused, the pictures converted" >&2
  mv "$module" "$tmp/moved.so"
  status=0
  "$prefix/bin/vantoreel-cli" convert -o "$tmp/no-video.vtl" "$video" samples/sunset.jpg \
    2>"$tmp/no-video.err" || status=$?
  mv "$tmp/moved.so" "$module"
  if [ "$status" -ne 1 ] || ! grep -q 'clip.y4m: video support is not available: ' "$tmp/no-video.err" ||
    [ "$(stat -c %s "$tmp/no-video.vtl")" -ne $((12 + 480 * 272 * 2)) ]; then
    echo "without the module: exit status $status, messages:" >&2
    cat "$tmp/no-video.err" >&2
    exit 1
  fi
  cat "$tmp/no-video.err"
fi

echo "== licence" >&2
# The licence's text beside the programs, and both programs name it.
cmp LICENSE "$share/doc/vantoreel/LICENSE"
grep -qx 'Licence: MIT.*' <("$prefix/bin/vantoreel-cli" --version)
if [ -x "$prefix/bin/vantoreel" ]; then
  grep -qx 'Licence: MIT.*' <("$prefix/bin/vantoreel" --version)
fi
echo "LICENSE installed; --version names the MIT licence"

echo "== bash completion" >&2
# The installed completion, with the installed program's list of options.
bash tests/man/completion.sh "$prefix/bin/vantoreel-cli" \
  "$share/bash-completion/completions/vantoreel-cli" "$PWD/samples/checker.png"

echo "== desktop entry and metainfo" >&2
for f in "$share"/applications/*.desktop; do
  desktop-file-validate "$f"
done
for f in "$share"/metainfo/*.metainfo.xml; do
  appstreamcli validate --no-net "$f"
  grep -q '<project_license>MIT</project_license>' "$f"
done

echo "== MIME type" >&2
# Only the installed MIME database and the system's: a reel without its
# .vtl name is recognised by its first bytes.
export XDG_DATA_HOME=$tmp/none XDG_DATA_DIRS=$share:/usr/share
update-mime-database "$share/mime"
cp "$tmp/samples.vtl" "$tmp/reel-without-extension"
type=$(gio info -a standard::content-type "$tmp/reel-without-extension" |
  sed -n 's/.*standard::content-type: //p')
if [ "$type" != application/x-vantoreel-reel ]; then
  echo "a reel is recognised as '$type'" >&2
  exit 1
fi
echo "a reel is $type"

echo "== manual pages" >&2
pages=("$share"/man/man1/*.1.gz)
[ ${#pages[@]} -ge 1 ] && [ -e "${pages[0]}" ]
for page in "${pages[@]}"; do
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "$page:" >&2
    echo "$warnings" >&2
    exit 1
  fi
  echo "$(basename "$page"): renders without warnings"
done
echo "install test passed" >&2
